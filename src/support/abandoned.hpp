#pragma once
#include <string_view>

namespace moxtrellan::support {

// What is said of work given up part way because the agent is stopping: a request or a
// child program abandoned, a collection cut short.
inline constexpr std::string_view kAbandonedText = "abandoned: the agent is stopping";

}  // namespace moxtrellan::support
