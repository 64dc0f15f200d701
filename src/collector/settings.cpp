#include "collector/settings.hpp"

#include <algorithm>

namespace moxtrellan::collector {

std::chrono::milliseconds request_timeout(std::uint64_t timeout_seconds) {
  constexpr std::uint64_t kMaxSeconds = std::uint64_t{100} * 365 * 24 * 3600;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_seconds, kMaxSeconds)));
}

}  // namespace moxtrellan::collector
