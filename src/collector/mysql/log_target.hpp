#pragma once
#include <string_view>

namespace moxtrellan::collector::mysql {

// The component that this kind's log lines name.
inline constexpr std::string_view kLogTarget = "moxtrellan_agent::collector::mysql";

}  // namespace moxtrellan::collector::mysql
