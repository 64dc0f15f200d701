#pragma once
#include <chrono>
#include <cstdint>

namespace moxtrellan::collector {

// The client time limit for a `timeout_seconds` setting. 0 is a zero limit, never "no
// limit": the client fails every request at once as timed out, whatever the link. Very
// large values are capped at a hundred years.
std::chrono::milliseconds request_timeout(std::uint64_t timeout_seconds);

}  // namespace moxtrellan::collector
