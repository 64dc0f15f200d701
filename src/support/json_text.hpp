#pragma once
#include <string>
#include <string_view>
#include <vector>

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

// Reads exactly one JSON document; only white space may follow it. Refuses numbers
// beyond the range of a finite double, nesting deeper than 128 levels and invalid
// UTF-8. A number without fraction and exponent stays an integer when it fits u64
// (non-negative) or i64 (negative); every other number, "-0" included, is a double.
// Of a key given twice in one object, the last one counts.
tl::expected<nlohmann::json, std::string> parse_json(std::string_view text);

// A key given more than once in one object (the value keeps the last one): the keys and
// array indices (in decimal) leading to that object, and the key.
struct RepeatedKey {
  std::vector<std::string> path;
  std::string key;

  bool operator==(const RepeatedKey&) const = default;
};

// As parse_json, and notes every repeated key in document order.
tl::expected<nlohmann::json, std::string> parse_json(std::string_view text, std::vector<RepeatedKey>& repeated);

}  // namespace moxtrellan::support
