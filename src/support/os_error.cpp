/*
 * Builds the message for an OS error number, followed by the number in parentheses.
 */
#include "support/os_error.hpp"

#include <system_error>

#include <fmt/format.h>

namespace moxtrellan::support {

std::string os_error_text(int error) {
  return fmt::format("{} (os error {})", std::system_category().message(error), error);
}

}  // namespace moxtrellan::support
