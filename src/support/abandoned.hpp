#pragma once
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace moxtrellan::support {

// What is said of work given up part way because the agent is stopping: a request or a
// child program abandoned, a collection cut short.
inline constexpr std::string_view kAbandonedText = "abandoned: the agent is stopping";

// The same as the error of a step that returns a text error.
inline tl::unexpected<std::string> abandoned() { return tl::unexpected(std::string(kAbandonedText)); }

}  // namespace moxtrellan::support
