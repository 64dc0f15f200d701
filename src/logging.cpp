// Placeholder pipeline: INFO and above to standard output. Replaced by the full pipeline.
#include "logging.hpp"

#include <unistd.h>

#include <atomic>

namespace moxtrellan {

namespace {
std::atomic<bool> installed{false};
}

namespace logging {
bool enabled(LogLevel level, std::string_view) noexcept {
  return installed.load(std::memory_order_relaxed) && level >= LogLevel::Info;
}

void emit(LogLevel, std::string_view target, std::string_view message) noexcept {
  try {
    std::string line = fmt::format("{}: {}\n", target, message);
    (void)!::write(1, line.data(), line.size());
  } catch (...) {
  }
}
}  // namespace logging

struct LogWriterGuard::State {};
LogWriterGuard::LogWriterGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}
LogWriterGuard::LogWriterGuard(LogWriterGuard&&) noexcept = default;
LogWriterGuard& LogWriterGuard::operator=(LogWriterGuard&&) noexcept = default;
LogWriterGuard::~LogWriterGuard() = default;

tl::expected<std::optional<LogWriterGuard>, std::string> init_logging(const LoggingConfig&) {
  installed = true;
  return std::optional<LogWriterGuard>{};
}

}  // namespace moxtrellan
