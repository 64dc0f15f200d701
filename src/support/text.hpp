#pragma once
// Small text helpers: trimming and splitting by a named set of characters, decimal number
// readers, ASCII case-insensitive comparison and saturating arithmetic.
//
// The sets, by name:
//   blanks        space and tab (C's isblank)
//   line breaks   carriage return and line feed
//   ASCII space   blanks, line breaks, vertical tab and form feed (C's isspace)
//   Unicode space the characters with the Unicode White_Space property, in UTF-8 text
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace moxtrellan::support {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
constexpr bool is_blank_or_line_break(char c) { return is_blank(c) || c == '\r' || c == '\n'; }
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Not empty, and ASCII digits only.
bool all_ascii_digits(std::string_view text);

// Equal but for the case of ASCII letters.
bool equals_ignore_case(std::string_view a, std::string_view b);

// ---- trimming and splitting

std::string_view trim_blanks(std::string_view text);
std::string_view trim_blanks_and_line_breaks(std::string_view text);
std::string_view trim_ascii_space(std::string_view text);
// A character is never cut in two; bytes that are not UTF-8 are not space.
std::string_view trim_unicode_space(std::string_view text);

// The non-empty pieces between runs of Unicode space.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// The non-empty pieces between runs of blanks and line feeds (the fields of a kernel
// file's line).
std::vector<std::string_view> split_blanks_and_line_feeds(std::string_view text);

// The lines of a text, without their "\n" (a last line without one included).
std::vector<std::string_view> split_lines(std::string_view text);

// ---- decimal numbers: one optional sign ("+", or "-" for the signed types), then ASCII
// digits only, within the type's range; nothing otherwise.

std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);

// ---- arithmetic that stops at the ends of the range instead of wrapping

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

}  // namespace moxtrellan::support
