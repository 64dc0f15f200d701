#pragma once
// The TOML side of configuration loading: the document's lines and positions, a scan
// that bounds nesting and finds the values of secret keys, the conversion of parsed
// TOML into JSON values, and the way from a reader's key path back to a TOML node.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

namespace moxtrellan::config_toml {

// The document's text with its line starts. Lines and columns are 1-based; columns
// count characters (UTF-8 sequences), not bytes.
class SourceText {
 public:
  explicit SourceText(std::string_view text);
  std::string_view text() const { return text_; }
  std::size_t line_count() const { return starts_.size(); }
  // Byte offset of the first byte of a line (1-based).
  std::size_t line_start(std::size_t line) const;
  // A line without its line break (and without a carriage return before it).
  std::string_view line(std::size_t line) const;
  // Byte offset of a position; positions past the end of the line stop at its end.
  std::size_t offset(std::size_t line, std::size_t column) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// A byte range of the document.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

struct ScanResult {
  // Set when a value lies deeper than the limit: where, and the message.
  std::optional<Position> too_deep_at;
  std::string too_deep_message;
  // The values given to the keys "api_key", "password" and "api_token", at any level
  // (quoted keys read with their escapes decoded). A value followed by other text than a
  // comment or a separator runs to the end of its last line.
  std::vector<Span> secret_values;
};

// Reads the document's structure without building it: how deep each key and value lies
// (table headers, dotted keys, inline tables and arrays all count) and where the values
// of secret keys are. Runs before the TOML parser, whose tree is recursive.
ScanResult scan_document(std::string_view text, std::size_t max_depth);

// What one line of the document may not show in a report, read as text alone: whatever
// the parser makes of the line (the inside of a multi-line string, say), a report must
// not show a secret written on it. Spans are in bytes of the line.
//
// Every place where a secret key is assigned: the name "api_key", "password" or
// "api_token" (bare, quoted with a basic string's escapes decoded, or the last part of a
// dotted key) followed by "=". Each span runs from the value's first character to the
// end of the line.
std::vector<Span> secret_assignments(std::string_view line);

// On a line that is not an assignment (`key = ...`, the key as above): the text from
// where the line stops reading as a blank line, a comment or a table header (with a
// comment after it) to its end. That text may be the inside of a string the line
// continues, so none of it is shown. Nothing on an assignment's line, or when the whole
// line reads so.
std::optional<Span> unassigned_text(std::string_view line);

// A parsed TOML value as JSON: tables become objects (keys in byte order), arrays become
// arrays, floats stay floats (NaN and the infinities included), and date-times become
// {"$__toml_private_datetime": "<the date-time as TOML text>"}.
nlohmann::json to_json(const toml::node& node, const SourceText& source);

// The node reached by a path of keys (tables) and decimal indices (arrays), or null.
const toml::node* find_node(const toml::node& root, const std::vector<std::string>& path);

}  // namespace moxtrellan::config_toml
