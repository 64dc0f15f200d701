#pragma once
#include <optional>
#include <string>

namespace moxtrellan::support {

// The host name that gethostname(2) reports (up to the first NUL), invalid UTF-8 replaced
// by U+FFFD; nothing when it cannot be read.
std::optional<std::string> read_host_name();

}  // namespace moxtrellan::support
