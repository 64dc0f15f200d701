/*
 * Decodes one TOML string from its opening quote. It appends each decoded piece to text and
 * records, for every byte of that piece, the source range that produced it, so that a byte of the
 * string's meaning maps back to where the document wrote it. Input that TOML refuses never stops
 * the loop. It returns on the closing quotes, on a line break for a one-line string, or at the
 * document's end.
 */
#include "kit/toml_string.hpp"

#include <cstdint>

#include "support/utf8.hpp"

namespace moxtrellan::fuzz {

namespace {

bool blank_or_break(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of `digits` hex digits, or -1.
std::int64_t hex_value(std::string_view digits) {
  // Empty digits give 0, so callers check that all the digits were there. Eight hex digits stay
  // below 2^32, so the int64 cannot overflow.
  std::int64_t value = 0;
  for (const char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

DecodedString decode_toml_string(std::string_view doc, std::size_t open) {
  DecodedString out;
  const char quote = doc[open];
  const bool basic = quote == '"';
  const std::string delimiter(3, quote);
  const bool multi = doc.substr(open, 3) == delimiter;
  const auto emit = [&](std::string_view bytes, std::size_t from, std::size_t to) {
    out.text += bytes;
    out.written.insert(out.written.end(), bytes.size(), {from, to});
  };
  std::size_t i = open + (multi ? 3 : 1);
  if (multi) {
    // A line break right after the opening three quotes is not part of the text.
    if (doc.substr(i, 2) == "\r\n") {
      i += 2;
    } else if (doc.substr(i, 1) == "\n") {
      i += 1;
    }
  }
  while (i < doc.size()) {
    const char c = doc[i];
    if (multi && doc.substr(i, 3) == delimiter) {
      // Up to two quotes more before the closing three are the text's.
      std::size_t run = 3;
      while (run < 5 && i + run < doc.size() && doc[i + run] == quote) ++run;
      // Five quotes in a row give two quote characters of text, mapped to the first two source
      // bytes, then the closing three.
      for (std::size_t k = 0; k < run - 3; ++k) emit(std::string(1, quote), i + k, i + k + 1);
      return out;
    }
    if (!multi && (c == quote || c == '\n' || c == '\r')) return out;
    if (basic && c == '\\') {
      if (multi) {
        std::size_t j = i + 1;
        while (j < doc.size() && (doc[j] == ' ' || doc[j] == '\t')) ++j;
        if (j < doc.size() && (doc[j] == '\n' || doc.substr(j, 2) == "\r\n")) {
          while (j < doc.size() && blank_or_break(doc[j])) ++j;
          i = j;
          continue;
        }
      }
      // A backslash as the document's last byte ends the reading without emitting anything for it.
      if (i + 1 >= doc.size()) return out;
      const char e = doc[i + 1];
      const std::string_view simple = e == 'b' ? "\b" : e == 't' ? "\t" : e == 'n' ? "\n" : e == 'f' ? "\f"
                                    : e == 'r' ? "\r" : e == '"' ? "\"" : e == '\\' ? "\\" : "";
      if (!simple.empty()) {
        emit(simple, i, i + 2);
        i += 2;
        continue;
      }
      const std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
      const std::int64_t code = digits == 0 ? -1 : hex_value(doc.substr(i + 2, digits));
      // The length test catches an escape cut short by the document's end, where substr returned
      // fewer digits than asked.
      if (code >= 0 && i + 2 + digits <= doc.size() && code <= 0x10ffff) {
        std::string bytes;
        support::append_utf8(bytes, static_cast<char32_t>(code));
        emit(bytes, i, i + 2 + digits);
        i += 2 + digits;
      } else {
        i += 2;  // not an escape TOML knows: dropped
      }
      continue;
    }
    // Only multi-line strings reach this point with CR LF, since a one-line string already
    // returned at the CR.
    if (doc.substr(i, 2) == "\r\n") {
      emit("\n", i, i + 2);
      i += 2;
      continue;
    }
    emit(doc.substr(i, 1), i, i + 1);
    ++i;
  }
  return out;
}

}  // namespace moxtrellan::fuzz
