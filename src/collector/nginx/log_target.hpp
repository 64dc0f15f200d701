#pragma once
#include <string_view>

namespace moxtrellan::collector::nginx {

// The component that this kind's log lines name.
inline constexpr std::string_view kLogTarget = "moxtrellan_agent::collector::nginx";

}  // namespace moxtrellan::collector::nginx
