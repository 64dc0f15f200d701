/*
 * Text helpers for host files. Unicode-aware trimming and splitting go through ICU for text that
 * may hold non-ASCII white space. Plain ASCII field splitting, line splitting and strict unsigned
 * parsing serve kernel files. Every splitter returns views into the caller's text, so that text
 * must outlive the results.
 */
#include "collector/system/host_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace moxtrellan::collector::system {

namespace {

// Length of the white-space character at the start of `text`, or 0.
std::size_t leading_space(std::string_view text) {
  // Callers must pass non-empty text. In ASCII, space and tab through carriage return count as
  // white space. Anything else is decoded from at most four bytes, and malformed UTF-8 gives a
  // negative code point, which never counts as white space.
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  int32_t i = 0;
  UChar32 cp = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(std::min<std::size_t>(text.size(), 4)),
          cp);
  return (cp >= 0 && u_isUWhiteSpace(cp)) ? static_cast<std::size_t>(i) : 0;
}

// Length of the white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  const auto c = static_cast<unsigned char>(text.back());
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = len;
  UChar32 cp = 0;
  // Steps back over one encoded character from the end; the bytes it spans, len - i, are the
  // length removed, e.g. 2 for a two-byte space such as U+00A0.
  U8_PREV(s, 0, i, cp);
  return (cp >= 0 && u_isUWhiteSpace(cp)) ? static_cast<std::size_t>(len - i) : 0;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty()) {
    const auto n = leading_space(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const auto n = trailing_space(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto n = leading_space(text.substr(i));
    if (n == 0) {
      // Step over one whole character so that a multi-byte one is never split.
      int32_t j = 0;
      UChar32 cp = 0;
      const auto rest = text.substr(i, 4);
      U8_NEXT(reinterpret_cast<const uint8_t*>(rest.data()), j, static_cast<int32_t>(rest.size()), cp);
      i += static_cast<std::size_t>(j);
      continue;
    }
    // Only a non-empty run becomes a piece, so leading or repeated white space adds nothing.
    if (i > start) out.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    out.push_back(text.substr(0, eol));
    // A final "\n" ends the text without giving an empty last line; "a\n\nb" gives "a", "", "b". A
    // "\r" stays in its line.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  }
  return out;
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    const auto start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // from_chars does not accept a sign, so "+" is removed first; "+" alone becomes empty and gives
  // nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Rejects trailing characters, as in "12a", and values beyond 64 bits.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  const auto v = parse_u64(text);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  // Overflow gives the largest value instead of wrapping.
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

}  // namespace moxtrellan::collector::system
