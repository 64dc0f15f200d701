#pragma once
#include <string_view>

namespace moxtrellan::support {

// Writes `text` to standard error as it is, in one piece where the system allows. A
// standard error that cannot be written (a closed pipe, a read-only descriptor) is
// ignored: what the process does next never depends on it.
void write_to_stderr(std::string_view text) noexcept;

}  // namespace moxtrellan::support
