/*
 * Builds the logging pipeline from the configuration and installs its logger as the single
 * process-wide destination, which the forwarding functions enabled, emit and flush read through an
 * atomic pointer. Until init_logging succeeds, that pointer is null, so nothing passes and emitted
 * lines are dropped. In the file case, init_logging returns a LogWriterGuard whose shared State
 * stops the writer thread when the last guard holding it is destroyed. Retention cleanup is
 * started only after the logger is installed.
 */
#include "logging.hpp"

#include <atomic>

#include "log_pipeline.hpp"
#include "log_retention.hpp"

namespace moxtrellan {

namespace {

// The process-wide pipeline. Once installed it is never destroyed: detached threads
// (retention, libraries) may still log while the process ends.
std::atomic<const logging::Logger*> installed{nullptr};

// The compare-exchange from null lets only the first call succeed. Ownership is released only on
// success, so a logger that loses is destroyed with its unique_ptr when the function returns.
bool install(std::unique_ptr<logging::Logger> logger) {
  const logging::Logger* expected = nullptr;
  // acq_rel publishes the fully constructed logger, pairing with the acquire loads below so
  // readers never see a half-built object.
  if (!installed.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) return false;
  (void)logger.release();
  return true;
}

}  // namespace

namespace logging {

bool enabled(LogLevel level, std::string_view target) noexcept {
  // A null pointer means logging is not initialised yet, and every event is refused.
  const Logger* logger = installed.load(std::memory_order_acquire);
  return logger != nullptr && logger->enabled(level, target);
}

void emit(LogLevel level, std::string_view target, std::string_view message) noexcept {
  if (const Logger* logger = installed.load(std::memory_order_acquire)) logger->emit(level, target, message);
}

void flush(std::chrono::milliseconds max_wait) noexcept {
  if (const Logger* logger = installed.load(std::memory_order_acquire)) logger->flush(max_wait);
}

}  // namespace logging

struct LogWriterGuard::State {
  std::shared_ptr<logging::LogFileWriter> writer;

  // Runs once the last LogWriterGuard sharing this state is gone. The result of stop is discarded
  // because a destructor has no way to report it.
  ~State() {
    if (writer) (void)writer->stop(std::chrono::milliseconds(100), std::chrono::seconds(1));
  }
};

LogWriterGuard::LogWriterGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}
LogWriterGuard::LogWriterGuard(LogWriterGuard&&) noexcept = default;
LogWriterGuard& LogWriterGuard::operator=(LogWriterGuard&&) noexcept = default;
LogWriterGuard::~LogWriterGuard() = default;

tl::expected<std::optional<LogWriterGuard>, std::string> init_logging(const LoggingConfig& config) {
  const auto env = logging::LoggingEnvironment::from_process();
  auto pipeline = logging::build_pipeline(config, env);
  if (!pipeline) return tl::make_unexpected(std::move(pipeline.error()));

  // Console case: there is no writer thread to stop, so the result is an empty optional instead of
  // a guard.
  if (!pipeline->writer) {
    if (!install(std::move(pipeline->logger))) {
      return tl::make_unexpected(std::string("Unable to install global subscriber"));
    }
    return std::optional<LogWriterGuard>{};
  }

  // The guard exists before anything can fail, so the writer is always stopped.
  auto state = std::make_shared<LogWriterGuard::State>();
  state->writer = pipeline->writer;
  LogWriterGuard guard(std::move(state));
  // If installing fails here, returning destroys the guard, and its State stops the writer that
  // was already started.
  if (!install(std::move(pipeline->logger))) {
    return tl::make_unexpected(std::string("failed to set global default subscriber"));
  }
  // A retention_days of zero or less starts no cleanup. The location is set by build_pipeline
  // whenever a writer exists.
  if (config.retention_days > 0) {
    auto spawned = logging::spawn_cleanup_old_logs(pipeline->location->directory, pipeline->location->prefix,
                                                   config.retention_days);
    if (!spawned) return tl::make_unexpected(std::move(spawned.error()));
  }
  return std::optional<LogWriterGuard>(std::move(guard));
}

}  // namespace moxtrellan
