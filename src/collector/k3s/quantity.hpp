#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace moxtrellan::collector::k3s {

// A signed decimal integer: an optional "+" or "-", then decimal digits only, within
// the type's range. Anything else is none.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);
std::optional<std::int32_t> parse_decimal_i32(std::string_view text);

// A Kubernetes CPU quantity in millicores: "250m" is 250, "250000000n" is 250, "1.5"
// is 1500. What does not read (other suffixes, "1.5m", the empty text) and an absent
// quantity give 0.
std::int64_t parse_cpu_quantity(std::optional<std::string_view> quantity);

// A Kubernetes memory quantity in bytes: the suffixes Ki, Mi, Gi, Ti (powers of 1024)
// and K, M, G, T (powers of 1000) on a whole number, or a whole number alone. What
// does not read (fractions, exponents, other suffixes) and an absent quantity give 0.
std::int64_t parse_memory_quantity(std::optional<std::string_view> quantity);

}  // namespace moxtrellan::collector::k3s
