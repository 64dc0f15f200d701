#pragma once
// What a TOML string says, read by the fuzz kit itself: the oracles judge the agent's
// handling of a document by what its strings mean, so they do not take that meaning from the
// agent's own reader of TOML strings.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moxtrellan::fuzz {

struct DecodedString {
  std::string text;
  // For each byte of `text`: the bytes of the document that write it, [first, second).
  std::vector<std::pair<std::size_t, std::size_t>> written;
};

// The text of the string whose opening quote stands at document[open]: basic or literal,
// one- or multi-line (TOML 1.0). Escapes are decoded, a line-ending backslash drops the line
// break and the blanks after it, CRLF reads as a line feed. What TOML refuses does not stop
// the reading: an unknown escape is dropped, and a string nothing closes ends with its line
// (one-line) or with the document (multi-line).
DecodedString decode_toml_string(std::string_view document, std::size_t open);

}  // namespace moxtrellan::fuzz
