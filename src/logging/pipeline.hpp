#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "logging/file.hpp"
#include "logging/filter.hpp"
#include "logging/logging.hpp"
#include "logging/writer.hpp"
#include "support/clock.hpp"

namespace moxtrellan::logging {

// Where formatted lines go. Called from any thread.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void deliver(std::string line) noexcept = 0;
  // Waits (bounded) until the lines delivered so far are on their way to the file.
  virtual void flush(std::chrono::milliseconds max_wait) noexcept = 0;
};

// Standard output: one write per line; a line that cannot be written is reported
// through `report_error` and lost.
class ConsoleSink final : public LineSink {
 public:
  ConsoleSink(int fd, ErrorSink report_error) : fd_(fd), report_error_(std::move(report_error)) {}
  void deliver(std::string line) noexcept override;
  void flush(std::chrono::milliseconds) noexcept override {}

 private:
  int fd_;
  ErrorSink report_error_;
};

// The log file: lines are only queued for the writer thread.
class FileSink final : public LineSink {
 public:
  explicit FileSink(std::shared_ptr<LogFileWriter> writer) : writer_(std::move(writer)) {}
  void deliver(std::string line) noexcept override { writer_->enqueue(std::move(line)); }
  void flush(std::chrono::milliseconds max_wait) noexcept override { (void)writer_->flush(max_wait); }

 private:
  std::shared_ptr<LogFileWriter> writer_;
};

// One pipeline: the filter, the line layout and the destination. Immutable once built,
// so checking and emitting need no lock.
class Logger final : public Sink {
 public:
  Logger(LogFilter filter, bool colours, std::unique_ptr<LineSink> sink, const support::Clock& clock)
      : filter_(std::move(filter)), colours_(colours), sink_(std::move(sink)), clock_(clock) {}

  bool enabled(LogLevel level, std::string_view target) const noexcept override {
    return filter_.enabled(level, target);
  }
  void emit(LogLevel level, std::string_view target, std::string_view message) const noexcept override;
  void flush(std::chrono::milliseconds max_wait) const noexcept override { sink_->flush(max_wait); }

 private:
  LogFilter filter_;
  bool colours_;
  std::unique_ptr<LineSink> sink_;
  const support::Clock& clock_;
};

// What the pipeline takes from the process, so that tests can supply their own.
struct LoggingEnvironment {
  std::string filter_directives;  // the value of MOXTRELLAN_LOG ("" when unset or not text)
  bool colours = true;            // from NO_COLOR
  std::reference_wrapper<const support::Clock> clock = support::real_clock();  // outlives the pipeline
  ErrorSink report_error;  // standard error
  int console_fd = 1;
  LogFileWriter::Options writer_options;  // the queue of the file case

  // The running process: MOXTRELLAN_LOG, NO_COLOR, the system clock, fd 1 and fd 2.
  static LoggingEnvironment from_process();
};

inline constexpr const char filter_variable[] = "MOXTRELLAN_LOG";

struct Pipeline {
  std::unique_ptr<Logger> logger;
  std::shared_ptr<LogFileWriter> writer;   // file case only
  std::optional<LogFileLocation> location;  // file case only
};

// Builds the pipeline of the configured `level` and log `file` without installing it: the
// filter (bad directives reported), and either the console or today's file with its
// writer thread.
// The error is the fatal start-up message.
tl::expected<Pipeline, std::string> build_pipeline(std::string_view level, const std::optional<std::string>& file,
                                                   const LoggingEnvironment& env);

// Writes the text and a newline on standard error.
void write_stderr_line(std::string_view text) noexcept;

}  // namespace moxtrellan::logging
