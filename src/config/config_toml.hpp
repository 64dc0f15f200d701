#pragma once
// The TOML side of configuration loading: the document's lines and positions, a scan
// that bounds nesting and finds what a report must hide on every line (the values of
// secret keys, multi-line strings left open), what an error report may not show of a
// line it quotes, the conversion of parsed TOML into JSON values, and the way
// from a reader's key path back to a TOML node.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "config/toml_strings.hpp"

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

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

struct ScanResult {
  // Set when a value lies deeper than the limit: where, and the message.
  std::optional<Position> too_deep_at;
  std::string too_deep_message;
  // What a report hides on every line it covers (rule 3 of hidden_on_line):
  // - where the keys "api_key", "password" and "api_token" are given a value, at any level
  //   (quoted keys read with their escapes decoded): from the value's first character (from
  //   after the key, when no "=" follows it) to the end of the line where reading the value
  //   stopped, a later line for a multi-line string or array;
  // - of every string of the document (values, quoted keys, and the strings on the rest of a
  //   line that the parser refuses), read once as the parser reads it, with its escapes
  //   decoded and its continued lines joined: what hidden_part finds in what it says;
  // - every multi-line string that is never closed, of any key: from its opening quotes to
  //   the end of the text. The parser reads such a string to the end and reports the error
  //   on the last line, which may be a secret's continuation that reads alone as anything.
  std::vector<Span> always_hidden;
};

// Reads the document's structure without building it: how deep each key and value lies
// (table headers, dotted keys, inline tables and arrays all count), where the values of
// secret keys are, what each string says, and which multi-line strings are never closed.
// Runs before the TOML parser, whose tree is recursive.
ScanResult scan_document(std::string_view text, std::size_t max_depth);

// What an error report hides of the line it quotes, as byte ranges of the document; each
// range is shown as "***" in quotes. These are all the rules of what a quoted line hides:
// 1. A line that assigns a secret key hides everything from the first character after
//    its "=" (and the blanks after it) to the end of the line, whatever the value looks
//    like and wherever TOML would end it. A secret key is the name "api_key", "password"
//    or "api_token", bare or quoted (a basic string's escapes decoded), alone or as the
//    last part of a dotted key, followed by "=", anywhere on the line.
// 2. A line that does not read as an assignment (`key = ...`, any key) shows only what reads
//    as structure: a blank line, a comment, a table header with a comment after it. The
//    rest may be the inside of a string that the line continues, a secret value's among
//    them.
// 3. What the scan of the whole document found (`always_hidden`: secret values, what the
//    strings say, the multi-line strings never closed) is hidden on every line it covers: so
//    are the continuation lines of a string or array given to a secret key, a string holding
//    a URL past the URL's scheme on every line the string touches, a secret key that no "="
//    follows, and every line after the opening quotes of a multi-line string that nothing
//    closes.
// 4. What the line says read alone: every URL on it (support::hidden_parts_of_urls: from a
//    scheme and ":/" to the next quote or the end of the line) that an "@" follows later on
//    the line hides all from after its scheme and slashes to the line's last "@", any other URL
//    the part that log lines hide (its password, or its whole user information where that
//    cannot be told apart); the strings of the line read from its start as if nothing came
//    before it (a "#" outside strings starts a comment) hide what hidden_part finds in them;
//    and a URL outside them with a backslash in it hides from after its scheme and slashes
//    to its end.
// Only the spans of `always_hidden` that touch the line are returned with the line's own.
std::vector<Span> hidden_on_line(const SourceText& source, std::size_t line, const std::vector<Span>& always_hidden);
// Rules 1, 2 and 4 alone.
std::vector<Span> hidden_by_the_line(const SourceText& source, std::size_t line);

// A parsed TOML value as JSON: tables become objects (keys in byte order), arrays become
// arrays, floats stay floats (NaN and the infinities included), and date-times become
// {"$__toml_private_datetime": "<the date-time as TOML text>"}.
nlohmann::json to_json(const toml::node& node, const SourceText& source);

// The node reached by a path of keys (tables) and decimal indices (arrays), or null.
const toml::node* find_node(const toml::node& root, const std::vector<std::string>& path);

}  // namespace moxtrellan::config_toml
