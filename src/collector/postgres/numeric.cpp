/*
 * Decodes the server's binary numeric value into an int64 or a double. decode checks the header
 * and every digit group and returns a Numeric. numeric_to_i64 then builds the whole part in
 * unsigned 64-bit arithmetic with overflow checks. numeric_to_f64 instead writes the groups out as
 * decimal text and lets std::from_chars do the rounding. Both give the malformed-value error for
 * any input decode rejects.
 */
#include "collector/postgres/numeric.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace moxtrellan::collector::postgres {

namespace {

// The header's sign word.
constexpr std::uint16_t kPositive = 0x0000;
constexpr std::uint16_t kNegative = 0x4000;
constexpr std::uint16_t kNaN = 0xC000;
constexpr std::uint16_t kPlusInfinity = 0xD000;
constexpr std::uint16_t kMinusInfinity = 0xF000;

// value = sign × Σ digits[i] × 10000^(weight − i)
struct Numeric {
  std::uint16_t sign = kPositive;
  std::int16_t weight = 0;
  std::vector<std::uint16_t> digits;
};

// Precondition: at + 1 < bytes.size(); decode checks the length before any read.
std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// Header: digit count, weight, sign, display scale; then the digit groups, all 16-bit big-endian.
tl::expected<Numeric, std::string> decode(std::string_view bytes) {
  const auto malformed = [] { return tl::unexpected(std::string("malformed numeric value")); };
  if (bytes.size() < 8) return malformed();
  const auto count = static_cast<std::int16_t>(read_u16(bytes, 0));
  // The length must match the count exactly: a count of 2 needs 12 bytes, and trailing bytes are
  // an error too.
  if (count < 0 || bytes.size() != 8 + 2 * static_cast<std::size_t>(count)) return malformed();
  Numeric n;
  // The display scale in bytes 6 and 7 is not read; both conversions work from weight and digits
  // alone.
  n.weight = static_cast<std::int16_t>(read_u16(bytes, 2));
  n.sign = read_u16(bytes, 4);
  if (n.sign != kPositive && n.sign != kNegative && n.sign != kNaN && n.sign != kPlusInfinity &&
      n.sign != kMinusInfinity) {
    return malformed();
  }
  n.digits.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const std::uint16_t group = read_u16(bytes, 8 + 2 * i);
    // Each group is one base-10000 digit, so it lies in 0 to 9999.
    if (group > 9999) return malformed();
    n.digits.push_back(group);
  }
  return n;
}

}  // namespace

tl::expected<std::int64_t, std::string> numeric_to_i64(std::string_view binary) {
  auto n = decode(binary);
  if (!n) return tl::unexpected(std::move(n.error()));
  const auto out_of_range = [] { return tl::unexpected(std::string("numeric value out of range for int8")); };
  if (n->sign != kPositive && n->sign != kNegative) return out_of_range();
  // Groups at or above the unit place; those past the stored digits are zeros.
  std::uint64_t magnitude = 0;
  // Example: digits {1, 2345} with weight 1 give 1 × 10000 + 2345 = 12345; with weight 2 a third,
  // absent group adds a zero, giving 123450000. A negative weight (a value below 1) runs no step
  // and yields 0.
  for (int i = 0; i <= n->weight; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const std::uint64_t group = at < n->digits.size() ? n->digits[at] : 0;
    if (__builtin_mul_overflow(magnitude, 10000U, &magnitude) || __builtin_add_overflow(magnitude, group, &magnitude)) {
      return out_of_range();
    }
  }
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  if (n->sign == kPositive) {
    if (magnitude > kMaxPositive) return out_of_range();
    return static_cast<std::int64_t>(magnitude);
  }
  // The negative side reaches one further: a magnitude of 2^63 gives the int64 minimum, through
  // the unsigned wrap of 0 − magnitude.
  if (magnitude > kMaxPositive + 1) return out_of_range();
  return static_cast<std::int64_t>(0 - magnitude);
}

tl::expected<double, std::string> numeric_to_f64(std::string_view binary) {
  auto n = decode(binary);
  if (!n) return tl::unexpected(std::move(n.error()));
  if (n->sign == kNaN) return std::numeric_limits<double>::quiet_NaN();
  if (n->sign == kPlusInfinity) return std::numeric_limits<double>::infinity();
  if (n->sign == kMinusInfinity) return -std::numeric_limits<double>::infinity();
  // "0.<groups>e<4 × (weight + 1)>", read back with correct rounding.
  std::string text = n->sign == kNegative ? "-0." : "0.";
  for (const auto group : n->digits) text += fmt::format("{:04}", group);
  // With no groups the text becomes "0.0e…", which reads as zero.
  if (n->digits.empty()) text += '0';
  // Example: digits {12, 3400} with weight 0 give "0.00123400e4", which reads as 12.34.
  text += fmt::format("e{}", 4 * (static_cast<int>(n->weight) + 1));
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for a double, or too small and not zero, is reported as out of range.
  if (ec == std::errc::result_out_of_range) return tl::unexpected(std::string("numeric value out of range for float8"));
  if (ec != std::errc() || end != text.data() + text.size()) {
    return tl::unexpected(std::string("malformed numeric value"));
  }
  return value;
}

}  // namespace moxtrellan::collector::postgres
