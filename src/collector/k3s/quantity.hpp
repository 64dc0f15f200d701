#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace moxtrellan::collector::k3s {

// Kubernetes quantities in the API's grammar: a signed number with an optional fraction,
// then a binary suffix (Ki, Mi, Gi, Ti, Pi, Ei), a decimal one (n, u, m, k, M, G, T, P, E)
// or an exponent ("129e6"). Results are truncated toward zero and held to the signed
// 64-bit range (whole numbers with a memory suffix wrap around, as they always have).
// What does not read, and an absent quantity, give 0.

// CPU in millicores: "250m" is 250, "250000000n" is 250, "1.5" is 1500, "2k" is 2000000.
std::int64_t parse_cpu_quantity(std::optional<std::string_view> quantity);

// Memory in bytes: "16384Ki" is 16777216, "128k" is 128000, "129e6" is 129000000,
// "1.5Gi" is 1610612736. The upper-case "K" (1000) is taken too.
std::int64_t parse_memory_quantity(std::optional<std::string_view> quantity);

}  // namespace moxtrellan::collector::k3s
