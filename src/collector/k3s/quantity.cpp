#include "collector/k3s/quantity.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "support/text.hpp"

namespace moxtrellan::collector::k3s {

namespace {

using support::equals_ignore_case;
using support::is_ascii_digit;

// Removes a leading "+" or "-"; true for "-".
bool take_sign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

// Whether the text is a decimal floating-point number: an optional sign, then digits
// with an optional fraction (at least one digit in all) and an optional exponent, or
// one of the words inf, infinity and nan in any case.
bool is_float_text(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity") || equals_ignore_case(s, "nan")) return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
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
  constexpr double kTwo63 = 9223372036854775808.0;
  if (value >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (value < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// A quantity in the API's grammar: a signed decimal number (digits with an optional
// fraction), then one binary suffix (Ki to Ei), one decimal suffix (n, u, m, k, M, G, T,
// P, E) or an exponent ("e" or "E" and a signed integer). Its value is
// ±whole.fraction × 2^binary_exponent × 10^decimal_exponent.
struct QuantityParts {
  bool negative = false;
  std::string_view whole;
  std::string_view fraction;
  int binary_exponent = 0;
  std::int64_t decimal_exponent = 0;
};

// Beyond this an exponent cannot matter: every result is 0 or saturated long before.
constexpr std::int64_t kExponentBound = 1'000'000;

std::optional<std::int64_t> parse_exponent(std::string_view text) {
  const bool negative = take_sign(text);
  if (!support::all_ascii_digits(text)) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) value = std::min(kExponentBound, value * 10 + (c - '0'));
  return negative ? -value : value;
}

std::optional<QuantityParts> split_quantity(std::string_view q) {
  QuantityParts parts;
  parts.negative = take_sign(q);
  std::size_t i = 0;
  while (i < q.size() && is_ascii_digit(q[i])) ++i;
  parts.whole = q.substr(0, i);
  if (i < q.size() && q[i] == '.') {
    const std::size_t start = ++i;
    while (i < q.size() && is_ascii_digit(q[i])) ++i;
    parts.fraction = q.substr(start, i - start);
  }
  if (parts.whole.empty() && parts.fraction.empty()) return std::nullopt;

  const std::string_view suffix = q.substr(i);
  static constexpr std::array<std::pair<std::string_view, int>, 6> kBinary{
      {{"Ki", 10}, {"Mi", 20}, {"Gi", 30}, {"Ti", 40}, {"Pi", 50}, {"Ei", 60}}};
  static constexpr std::array<std::pair<std::string_view, int>, 10> kDecimal{
      {{"", 0}, {"n", -9}, {"u", -6}, {"m", -3}, {"k", 3}, {"M", 6}, {"G", 9}, {"T", 12}, {"P", 15}, {"E", 18}}};
  for (const auto& [name, exponent] : kBinary) {
    if (suffix == name) {
      parts.binary_exponent = exponent;
      return parts;
    }
  }
  for (const auto& [name, exponent] : kDecimal) {
    if (suffix == name) {
      parts.decimal_exponent = exponent;
      return parts;
    }
  }
  // "1E" is exa (above); "1E3" and "1e3" are exponents.
  if (suffix.size() > 1 && (suffix.front() == 'e' || suffix.front() == 'E')) {
    const auto exponent = parse_exponent(suffix.substr(1));
    if (!exponent) return std::nullopt;
    parts.decimal_exponent = *exponent;
    return parts;
  }
  return std::nullopt;
}

// Doubles a decimal number written as digits, in place.
void double_digits(std::string& digits) {
  int carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const int d = (*it - '0') * 2 + carry;
    *it = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  if (carry != 0) digits.insert(digits.begin(), static_cast<char>('0' + carry));
}

// The value of a quantity times 10^scale, truncated toward zero, exactly, and held to the
// signed 64-bit range.
std::int64_t scaled_value(const QuantityParts& parts, int scale) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t saturated = parts.negative ? kMin : kMax;

  std::string digits = std::string(parts.whole) + std::string(parts.fraction);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return 0;
  for (int i = 0; i < parts.binary_exponent; ++i) double_digits(digits);

  const std::int64_t exponent =
      parts.decimal_exponent + scale - static_cast<std::int64_t>(parts.fraction.size());
  if (exponent < 0) {
    if (static_cast<std::uint64_t>(-exponent) >= digits.size()) return 0;
    digits.resize(digits.size() - static_cast<std::size_t>(-exponent));
  } else {
    // 20 digits are 10^19 or more, beyond the range either way.
    if (digits.size() + static_cast<std::uint64_t>(exponent) >= 20) return saturated;
    digits.append(static_cast<std::size_t>(exponent), '0');
  }
  if (digits.size() >= 20) return saturated;
  std::uint64_t magnitude = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec != std::errc()) return saturated;
  constexpr auto kMaxMagnitude = static_cast<std::uint64_t>(kMax);
  if (!parts.negative) return magnitude > kMaxMagnitude ? kMax : static_cast<std::int64_t>(magnitude);
  if (magnitude > kMaxMagnitude + 1) return kMin;
  return static_cast<std::int64_t>(0 - magnitude);
}

// The full grammar's reading, for the texts the plain readers below take as 0.
std::int64_t full_grammar_value(std::string_view q, int scale) {
  const auto parts = split_quantity(q);
  return parts ? scaled_value(*parts, scale) : 0;
}

std::int64_t plain_cpu_quantity(std::string_view q) {
  if (q.ends_with('m')) return support::parse_i64(q.substr(0, q.size() - 1)).value_or(0);
  if (q.ends_with('n')) return support::parse_i64(q.substr(0, q.size() - 1)).value_or(0) / 1'000'000;
  const auto value = parse_float(q);
  if (!value) return 0;
  return saturating_i64(*value * 1000.0);
}

std::int64_t plain_memory_quantity(std::string_view q) {
  static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 8> kSuffixes{{
      {"Ki", std::uint64_t{1} << 10},
      {"Mi", std::uint64_t{1} << 20},
      {"Gi", std::uint64_t{1} << 30},
      {"Ti", std::uint64_t{1} << 40},
      {"K", 1'000},
      {"M", 1'000'000},
      {"G", 1'000'000'000},
      {"T", 1'000'000'000'000},
  }};
  for (const auto& [suffix, factor] : kSuffixes) {
    if (!q.ends_with(suffix)) continue;
    const auto number = support::parse_i64(q.substr(0, q.size() - suffix.size()));
    if (!number) return 0;
    // Wraps modulo 2^64 rather than failing: unsigned arithmetic, read back as signed.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(*number) * factor);
  }
  return support::parse_i64(q).value_or(0);
}

}  // namespace

// The plain readers give the figures the collector has always reported (whole numbers with
// the common suffixes, decimal cores); a text they read as 0 (another suffix, a fraction
// before a suffix, an exponent on memory) gets its value from the full grammar.
std::int64_t parse_cpu_quantity(std::optional<std::string_view> quantity) {
  if (!quantity) return 0;
  if (const auto plain = plain_cpu_quantity(*quantity); plain != 0) return plain;
  return full_grammar_value(*quantity, 3);
}

std::int64_t parse_memory_quantity(std::optional<std::string_view> quantity) {
  if (!quantity) return 0;
  if (const auto plain = plain_memory_quantity(*quantity); plain != 0) return plain;
  return full_grammar_value(*quantity, 0);
}

}  // namespace moxtrellan::collector::k3s
