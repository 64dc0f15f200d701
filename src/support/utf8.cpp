#include "support/utf8.hpp"

#include <unicode/ucasemap.h>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>

#include "support/c_ptr.hpp"

namespace moxtrellan::support {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Decodes the sequence at the start of `text` (not empty). Returns its length when it is
// valid; otherwise 0, with `bad` set to the length of the maximal invalid prefix, which
// becomes one replacement character.
std::size_t valid_sequence_length(std::string_view text, std::size_t& bad) {
  const auto c = static_cast<unsigned char>(text[0]);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= text.size()) return 0;
    const auto cc = static_cast<unsigned char>(text[k]);
    const bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xbf);
    if (!ok) return 0;
    bad = k + 1;
  }
  return len;
}

// Valid UTF-8 text with the characters that a log line may not hold raw written as escapes:
// "\n", "\r", "\t", the others as "\u{hex}".
std::string escape_unsafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto unsafe = unsafe_in_log_at(text);
    if (!unsafe) {
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    switch (unsafe->code) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(unsafe->code));
    }
    text.remove_prefix(unsafe->length);
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t bad = 0;
    const auto len = valid_sequence_length(text, bad);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t bad = 0;
    const auto len = valid_sequence_length(bytes, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    } else {
      out.append(bytes.substr(0, len));
      bytes.remove_prefix(len);
    }
  }
  return out;
}

std::string to_lower_unicode(std::string_view text) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : to_utf8_lossy(text);
  if (valid.empty() || valid.size() > INT32_MAX / 4) return valid;
  UErrorCode status = U_ZERO_ERROR;
  CPtr<UCaseMap, ucasemap_close> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) return valid;
  const auto length = static_cast<std::int32_t>(valid.size());
  std::string out(valid.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  const std::int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                                    valid.data(), length, &status);
  if (U_FAILURE(status) || written < 0) return valid;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

std::optional<CodePoint> char_at_start(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t bad = 0;
  const std::size_t length = valid_sequence_length(text, bad);
  if (length == 0) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  char32_t code = length == 1 ? lead : lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[k]) & 0x3f);
  return CodePoint{code, length};
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) {
    ++end;
    while (end < text.size() && is_continuation(text[end])) ++end;
  }
  return text.substr(0, end);
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Back off over continuation bytes (10xxxxxx) to the start of the split character: three
  // at the most, since no character has more (invalid text may hold any number of them).
  while (end > 0 && max_bytes - end < 3 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::optional<CodePoint> unsafe_in_log_at(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x20 || b0 == 0x7f) return CodePoint{b0, 1};
  if (text.size() < 2) return std::nullopt;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b0 == 0xc2 && b1 >= 0x80 && b1 < 0xa0) return CodePoint{b1, 2};
  if (b0 == 0xd8 && b1 == 0x9c) return CodePoint{0x61c, 2};  // the Arabic letter mark
  if (b0 != 0xe2 || text.size() < 3 || (b1 != 0x80 && b1 != 0x81) || !is_continuation(text[2])) return std::nullopt;
  const char32_t code = 0x2000 + (char32_t{b1} - 0x80) * 0x40 + (static_cast<unsigned char>(text[2]) - 0x80);
  const bool unsafe = code == 0x200e || code == 0x200f || (code >= 0x2028 && code <= 0x202e) ||
                      (code >= 0x2066 && code <= 0x2069);
  if (!unsafe) return std::nullopt;
  return CodePoint{code, 3};
}

std::string log_text(std::string_view text) {
  return is_valid_utf8(text) ? escape_unsafe(text) : escape_unsafe(to_utf8_lossy(text));
}

std::string log_excerpt(std::string_view text, std::size_t max_bytes) {
  std::string out = log_text(cut_at_char_boundary(text, max_bytes));
  if (text.size() > max_bytes) out += fmt::format("\u2026 ({} bytes)", text.size());
  return out;
}

}  // namespace moxtrellan::support
