/*
 * Asks gethostname for one byte less than the buffer holds, so even a truncated name stays
 * NUL-terminated.
 */
#include "support/host_name.hpp"

#include <unistd.h>

#include <array>
#include <climits>
#include <string_view>

#include "support/utf8.hpp"

namespace moxtrellan::support {

std::optional<std::string> read_host_name() {
  std::array<char, HOST_NAME_MAX + 2> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  const std::string_view name(buf.data());  // the last byte always stays NUL
  return to_utf8_lossy(name);
}

}  // namespace moxtrellan::support
