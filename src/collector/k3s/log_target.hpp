#pragma once
#include <string_view>

namespace moxtrellan::collector::k3s {

// The component that this kind's log lines name.
inline constexpr std::string_view kLogTarget = "moxtrellan_agent::collector::k3s";

}  // namespace moxtrellan::collector::k3s
