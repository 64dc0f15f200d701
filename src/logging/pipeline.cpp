/*
 * Builds the logging pipeline. It reads the filter directives, NO_COLOR and the output descriptors
 * from the process, builds the LogFilter, and wires a Logger either to a ConsoleSink that writes
 * standard output directly or to a FileSink that feeds the writer thread of a RollingLogFile.
 * Logger::emit formats each line with the clock's time and hands it to its sink. Problems met
 * along the way are written to standard error through write_stderr_line.
 */
#include "logging/pipeline.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "logging/line.hpp"
#include "support/os_error.hpp"
#include "support/standard_error.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::logging {

void write_stderr_line(std::string_view text) noexcept {
  // Building the line may throw on allocation, and the catch keeps the noexcept promise.
  try {
    std::string line(text);
    line += '\n';
    support::write_to_stderr(line);
  } catch (...) {
  }
}

void ConsoleSink::deliver(std::string line) noexcept {
  std::string_view rest(line);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is reported as EIO and ends the loop, instead of retrying forever.
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      // Building the message allocates; a throw here would otherwise end the process inside a
      // noexcept function.
      try {
        if (report_error_) {
          report_error_("Unable to write a log line to standard output: " + support::os_error_text(error));
        }
      } catch (...) {
      }
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Logger::emit(LogLevel level, std::string_view target, std::string_view message) const noexcept {
  // Formatting allocates, so failures are caught to honour noexcept.
  try {
    sink_->deliver(format_log_line(clock_.system_now(), level, target, message, colours_));
  } catch (...) {
    // a line that cannot be formatted (out of memory) is lost
  }
}

LoggingEnvironment LoggingEnvironment::from_process() {
  LoggingEnvironment env;
  // A value that is not valid UTF-8 is ignored entirely, leaving no directives.
  if (const char* value = std::getenv(filter_variable); value && support::is_valid_utf8(value)) {
    env.filter_directives = value;
  }
  env.colours = colours_enabled(std::getenv("NO_COLOR"));
  env.report_error = write_stderr_line;
  env.console_fd = STDOUT_FILENO;
  return env;
}

tl::expected<Pipeline, std::string> build_pipeline(std::string_view level, const std::optional<std::string>& file,
                                                   const LoggingEnvironment& env) {
  // Directives that cannot be parsed are reported through report_error and skipped; they never
  // fail the build.
  LogFilter filter = LogFilter::build(env.filter_directives, level_from_config(level), env.report_error);
  Pipeline pipeline;
  if (!file) {
    pipeline.logger = std::make_unique<Logger>(std::move(filter), env.colours,
                                               std::make_unique<ConsoleSink>(env.console_fd, env.report_error),
                                               env.clock);
    return pipeline;
  }

  LogFileLocation location = log_file_location(*file);
  // The prefix is checked before any directory or file is created.
  if (!support::is_valid_utf8(location.prefix)) {
    return tl::unexpected(std::string("filename prefix must be a valid UTF-8 string"));
  }
  auto rolling = RollingLogFile::open(location, env.clock, env.report_error);
  if (!rolling) return tl::unexpected(std::move(rolling.error()));
  auto writer = LogFileWriter::start(std::move(*rolling), env.writer_options);
  if (!writer) return tl::unexpected(std::move(writer.error()));

  // The writer is shared by the FileSink and the returned Pipeline, so the caller can stop it
  // while the installed logger still holds it.
  pipeline.writer = std::shared_ptr<LogFileWriter>(std::move(*writer));
  pipeline.logger =
      std::make_unique<Logger>(std::move(filter), env.colours, std::make_unique<FileSink>(pipeline.writer), env.clock);
  pipeline.location = std::move(location);
  return pipeline;
}

}  // namespace moxtrellan::logging
