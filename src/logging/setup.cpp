/*
 * Builds the logging pipeline from configuration and environment and installs it process-wide. In
 * the file case the background writer is held by a LogWriterGuard, whose shared State stops the
 * writer when its last owner is released. It also starts the retention thread when retention_days
 * is set.
 */
#include "logging/setup.hpp"

#include "logging/pipeline.hpp"
#include "logging/retention.hpp"

namespace moxtrellan {

struct LogWriterGuard::State {
  std::shared_ptr<logging::LogFileWriter> writer;

  // Waits up to 100 ms for queue room, then up to 1 s for the writer to finish; a destructor
  // cannot report failure, so the result is ignored.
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
  auto pipeline = logging::build_pipeline(config.level, config.file, env);
  if (!pipeline) return tl::unexpected(std::move(pipeline.error()));

  // No writer means console-only logging, so success carries an empty optional and no guard.
  if (!pipeline->writer) {
    if (!logging::install(std::move(pipeline->logger))) {
      return tl::unexpected(std::string("Unable to install global subscriber"));
    }
    return std::optional<LogWriterGuard>{};
  }

  // The guard exists before anything can fail, so the writer is always stopped.
  auto state = std::make_shared<LogWriterGuard::State>();
  state->writer = pipeline->writer;
  LogWriterGuard guard(std::move(state));
  if (!logging::install(std::move(pipeline->logger))) {
    return tl::unexpected(std::string("failed to set global default subscriber"));
  }
  // A retention_days of 0 disables cleanup; otherwise the writer's directory and file prefix are
  // handed to the retention thread.
  if (config.retention_days > 0) {
    auto spawned = logging::spawn_cleanup_old_logs(pipeline->location->directory, pipeline->location->prefix,
                                                   config.retention_days);
    if (!spawned) return tl::unexpected(std::move(spawned.error()));
  }
  return std::optional<LogWriterGuard>(std::move(guard));
}

}  // namespace moxtrellan
