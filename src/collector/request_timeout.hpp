#pragma once
#include <chrono>
#include <cstdint>

namespace moxtrellan::collector {

// The client time limit for a `timeout_seconds` setting. 0 stays a limit that no request
// can meet (1 ms), never "no limit"; very large values are capped at a hundred years.
std::chrono::milliseconds request_timeout(std::uint64_t timeout_seconds);

}  // namespace moxtrellan::collector
