#include "support/text.hpp"

#include <algorithm>
#include <charconv>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace moxtrellan::support {

namespace {

template <typename InSet>
std::string_view trim_if(std::string_view text, InSet in_set) {
  while (!text.empty() && in_set(text.front())) text.remove_prefix(1);
  while (!text.empty() && in_set(text.back())) text.remove_suffix(1);
  return text;
}

// Length of the Unicode space character at the start of `text` (not empty), or 0.
std::size_t leading_space(std::string_view text) {
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return is_ascii_space(static_cast<char>(c)) ? 1 : 0;
  int32_t i = 0;
  UChar32 cp = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(std::min<std::size_t>(text.size(), 4)),
          cp);
  return (cp >= 0 && u_isUWhiteSpace(cp)) ? static_cast<std::size_t>(i) : 0;
}

// Length of the Unicode space character that ends `text` (not empty), or 0.
std::size_t trailing_space(std::string_view text) {
  const auto c = static_cast<unsigned char>(text.back());
  if (c < 0x80) return is_ascii_space(static_cast<char>(c)) ? 1 : 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = len;
  UChar32 cp = 0;
  U8_PREV(s, 0, i, cp);
  return (cp >= 0 && u_isUWhiteSpace(cp)) ? static_cast<std::size_t>(len - i) : 0;
}

// An unsigned magnitude after an optional sign: digits only, no second sign.
template <typename Unsigned>
std::optional<Unsigned> parse_digits(std::string_view digits) {
  if (!all_ascii_digits(digits)) return std::nullopt;
  Unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim_blanks(std::string_view text) { return trim_if(text, is_blank); }

std::string_view trim_blanks_and_line_breaks(std::string_view text) { return trim_if(text, is_blank_or_line_break); }

std::string_view trim_ascii_space(std::string_view text) { return trim_if(text, is_ascii_space); }

std::string_view trim_unicode_space(std::string_view text) {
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

std::vector<std::string_view> split_unicode_space(std::string_view text) {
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
    if (i > start) out.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> split_blanks_and_line_feeds(std::string_view text) {
  const auto separates = [](char c) { return is_blank(c) || c == '\n'; };
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && separates(text[i])) ++i;
    const auto start = i;
    while (i < text.size() && !separates(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    out.push_back(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  }
  return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_digits<std::uint64_t>(text);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_digits<std::uint32_t>(text);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  // The digits are read as the magnitude, so that the most negative value fits too.
  const auto magnitude = parse_digits<std::uint64_t>(text);
  if (!magnitude) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (*magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  using Limits = std::numeric_limits<std::int32_t>;
  const auto value = parse_i64(text);
  if (!value || *value < Limits::min() || *value > Limits::max()) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

}  // namespace moxtrellan::support
