#pragma once
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "config/config.hpp"

namespace moxtrellan {

// Handle of the background file writer. Releasing it writes the queued lines and flushes
// the file (at most 100 ms waiting for room for the stop request, then at most 1 s);
// lines emitted afterwards are discarded.
class LogWriterGuard {
 public:
  struct State;
  explicit LogWriterGuard(std::shared_ptr<State> state);
  LogWriterGuard(LogWriterGuard&&) noexcept;
  LogWriterGuard& operator=(LogWriterGuard&&) noexcept;
  LogWriterGuard(const LogWriterGuard&) = delete;
  LogWriterGuard& operator=(const LogWriterGuard&) = delete;
  ~LogWriterGuard();

 private:
  std::shared_ptr<State> state_;
};

// Installs the process-wide pipeline from the configuration and the environment
// (MOXTRELLAN_LOG directives, NO_COLOR): the console, or with `file` only the daily log
// file, then starts the retention task when `retention_days` is not 0. Returns the writer
// guard in the file case. An error is the fatal message for standard error (the process
// then exits with status 101). The pipeline stays for the life of the process.
tl::expected<std::optional<LogWriterGuard>, std::string> init_logging(const LoggingConfig& config);

}  // namespace moxtrellan
