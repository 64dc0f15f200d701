#pragma once
#include <chrono>

namespace moxtrellan::testkit {

// The metrics delivery attempt limit of the short-limit agent binary.
inline constexpr std::chrono::milliseconds kShortDeliveryLimit{2000};

}  // namespace moxtrellan::testkit
