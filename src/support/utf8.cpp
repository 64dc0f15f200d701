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

// Valid UTF-8 text with its control characters (C0, DEL, C1) written as escapes: "\n",
// "\r", "\t", the others as "\u{hex}".
std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto code = static_cast<unsigned char>(text[i]);
    if (code == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      code = static_cast<unsigned char>(text[++i]);  // U+0080..U+009F, the C1 controls
    } else if (code >= 0x20 && code != 0x7f) {
      out.push_back(text[i]);
      continue;
    }
    switch (code) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
    }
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

std::string log_excerpt(std::string_view text, std::size_t max_bytes) {
  std::string out = escape_controls(to_utf8_lossy(cut_at_char_boundary(text, max_bytes)));
  if (text.size() > max_bytes) out += fmt::format("\u2026 ({} bytes)", text.size());
  return out;
}

}  // namespace moxtrellan::support
