#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace moxtrellan::support {

// The agent's one JSON text layer over nlohmann::json values.
//
// Numbers: integers (signed and unsigned) in plain decimal; floats from the shortest
// digit string that reads back to the same double, laid out as
//   exponent form when the decimal exponent p of the first digit is below -5 or
//   above 15 ("1e-6", "1.5e-7", "1e+16"); a whole float keeps ".0" ("100.0");
//   "0.00001", "12.34", "0.0", "-0.0" otherwise.
// Non-finite floats are written as null.

// The number form of one double. Not finite: "null".
std::string format_f64(double value);

// Appends `text` as a JSON string: quotes, \" \\ \b \t \n \f \r, other control
// characters as \u00xx (lower-case hex), everything else unchanged. Each invalid
// UTF-8 sequence becomes U+FFFD, so the output is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Compact form: no blank or line break anywhere.
void append_compact(std::string& out, const nlohmann::json& value);
std::string to_compact(const nlohmann::json& value);

// Indented form: one member per line, two blanks per level, "key": value,
// "{}" and "[]" for empty containers, no line break at the end.
std::string to_pretty(const nlohmann::json& value);

// The form that command signatures are computed over: object members sorted by the
// bytes of their keys, keys written unescaped, strings with only backslash and double
// quote escaped, no white space.
std::string canonical_json(const nlohmann::json& value);

// The first object key, in the order the canonical form writes them, that it cannot write
// unambiguously because keys go unescaped: one holding a double quote, a backslash or an
// ASCII control character (below 0x20, or 0x7f). Null when there is none, and only then
// does the canonical form stand for this one value.
const std::string* first_ambiguous_key(const nlohmann::json& value);

// Reads exactly one JSON document; only white space may follow it. Refuses numbers
// beyond the range of a finite double, nesting deeper than 128 levels and invalid
// UTF-8. A number without fraction and exponent stays an integer when it fits u64
// (non-negative) or i64 (negative); every other number, "-0" included, is a double.
// Of a key given twice in one object, the last one counts.
tl::expected<nlohmann::json, std::string> parse_json(std::string_view text);

// One step of the way from the document's root to a value: a member's key, or an
// element's index. `key` views the text being read and lives only as long as the check
// it is handed to.
struct PathStep {
  std::string_view key;
  std::size_t index = 0;
  bool in_array = false;

  bool is_member(std::string_view name) const { return !in_array && key == name; }
};

// Whether a key given more than once in the object at `path` (the steps from the root to
// that object) is one the caller refuses. It is asked about every repetition in document
// order until it answers yes, and should look at no more of the path than it needs.
using RepeatedKeyCheck = bool (*)(std::span<const PathStep> path, std::string_view key);

// As parse_json, and sets `refused` to the first repeated key that `check` refuses (it is
// left as it is when there is none). Noting costs no more than reading: the path is
// shared by all checks, and nothing but that one key is kept.
tl::expected<nlohmann::json, std::string> parse_json(std::string_view text, RepeatedKeyCheck check,
                                                     std::optional<std::string>& refused);

}  // namespace moxtrellan::support
