/*
 * Sets up the agent's logging once per process at trace level, with standard output sent to
 * /dev/null and colour turned off, aborting the run if either step fails.
 */
#include "kit/quiet_logging.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "kit/oracles.hpp"
#include "logging/logging.hpp"
#include "logging/setup.hpp"

namespace moxtrellan::fuzz {

void enable_quiet_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // After dup2, standard output refers to the same file, so the first descriptor can be closed.
    check(null_fd >= 0 && ::dup2(null_fd, STDOUT_FILENO) == STDOUT_FILENO, "cannot send standard output to /dev/null");
    ::close(null_fd);
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("MOXTRELLAN_LOG");
    LoggingConfig config;
    config.level = "trace";
    config.retention_days = 0;
    auto installed = init_logging(config);
    check(installed.has_value(), "logging could not be set up", installed ? "" : installed.error());
  });
}

}  // namespace moxtrellan::fuzz
