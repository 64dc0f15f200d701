#include "collector/k3s/quantity.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

namespace moxtrellan::collector::k3s {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Whether the text is a decimal floating-point number: an optional sign, then digits
// with an optional fraction (at least one digit in all) and an optional exponent, or
// one of the words inf, infinity and nan in any case.
bool is_float_text(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity") || equals_ignore_case(s, "nan")) return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

std::optional<double> parse_float(std::string_view s) {
  if (!is_float_text(s)) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: strtod gives the infinity or the zero it rounds to.
    const std::string copy(s);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Truncation toward zero that saturates at the ends of the range; NaN gives 0.
std::int64_t saturating_i64(double value) {
  if (std::isnan(value)) return 0;
  constexpr double two_63 = 9223372036854775808.0;
  if (value >= two_63) return std::numeric_limits<std::int64_t>::max();
  if (value < -two_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > max_positive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max_positive + 1) return std::nullopt;
  return static_cast<std::int64_t>(0 - magnitude);
}

std::optional<std::int32_t> parse_decimal_i32(std::string_view text) {
  const auto value = parse_decimal_i64(text);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

std::int64_t parse_cpu_quantity(std::optional<std::string_view> quantity) {
  if (!quantity) return 0;
  std::string_view q = *quantity;
  if (q.ends_with('m')) return parse_decimal_i64(q.substr(0, q.size() - 1)).value_or(0);
  if (q.ends_with('n')) return parse_decimal_i64(q.substr(0, q.size() - 1)).value_or(0) / 1'000'000;
  const auto value = parse_float(q);
  if (!value) return 0;
  return saturating_i64(*value * 1000.0);
}

std::int64_t parse_memory_quantity(std::optional<std::string_view> quantity) {
  if (!quantity) return 0;
  static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 8> suffixes{{
      {"Ki", std::uint64_t{1} << 10},
      {"Mi", std::uint64_t{1} << 20},
      {"Gi", std::uint64_t{1} << 30},
      {"Ti", std::uint64_t{1} << 40},
      {"K", 1'000},
      {"M", 1'000'000},
      {"G", 1'000'000'000},
      {"T", 1'000'000'000'000},
  }};
  const std::string_view q = *quantity;
  for (const auto& [suffix, factor] : suffixes) {
    if (!q.ends_with(suffix)) continue;
    const auto number = parse_decimal_i64(q.substr(0, q.size() - suffix.size()));
    if (!number) return 0;
    // Wraps modulo 2^64 rather than failing: unsigned arithmetic, read back as signed.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(*number) * factor);
  }
  return parse_decimal_i64(q).value_or(0);
}

}  // namespace moxtrellan::collector::k3s
