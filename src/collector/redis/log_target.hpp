#pragma once
#include <string_view>

namespace moxtrellan::collector::redis {

// The component that this kind's log lines name.
inline constexpr std::string_view kLogTarget = "moxtrellan_agent::collector::redis";

}  // namespace moxtrellan::collector::redis
