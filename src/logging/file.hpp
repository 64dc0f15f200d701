#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "support/clock.hpp"
#include "support/unique_fd.hpp"

namespace moxtrellan::logging {

using ErrorSink = std::function<void(std::string_view)>;

// Where the daily files of `logging.file` live: the path's parent directory ("." when
// it has none) and its final file-name component ("agent.log" when it has none, as
// for "", "/" or a path ending in "..").
struct LogFileLocation {
  std::string directory;
  std::string prefix;

  bool operator==(const LogFileLocation&) const = default;
};

LogFileLocation log_file_location(std::string_view path);

// "{directory}/{prefix}.YYYY-MM-DD" for the UTC date of `time`.
std::string dated_log_path(const LogFileLocation& location, std::chrono::system_clock::time_point time);


// Where the writer thread puts lines. Only that thread calls it.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void write(std::string_view line) = 0;
  // Hands everything written so far to the operating system.
  virtual void flush() = 0;
};

// The daily log file: "{prefix}.YYYY-MM-DD" in UTC, opened for appending. Before each
// line it checks the date and begins the new day's file when it has changed; when that
// file cannot be opened it reports "Couldn't create writer for logs: {}" and goes on
// with the old one until the next date change. Write errors are ignored.
class RollingLogFile final : public LineWriter {
  struct Key {  // lets only open() construct
    explicit Key() = default;
  };

 public:
  // Opens the file for the clock's current date, creating the directory and its
  // missing parents when the first attempt fails. The error reads
  // "initializing rolling file appender failed: {cause}". The clock must outlive the file.
  static tl::expected<std::unique_ptr<RollingLogFile>, std::string> open(LogFileLocation location,
                                                                         const support::Clock& clock,
                                                                         ErrorSink report_error);
  RollingLogFile(Key, LogFileLocation location, const support::Clock& clock, ErrorSink report_error,
                 support::UniqueFd fd, std::int64_t day, std::string path);
  ~RollingLogFile() override;  // flushes
  RollingLogFile(const RollingLogFile&) = delete;
  RollingLogFile& operator=(const RollingLogFile&) = delete;

  void write(std::string_view line) override;
  void flush() override;

  const std::string& current_path() const { return path_; }

 private:
  LogFileLocation location_;
  const support::Clock& clock_;
  ErrorSink report_error_;
  support::UniqueFd fd_;
  std::int64_t day_;  // days since 1970-01-01 of the open file
  std::string path_;
  std::string buffer_;
};

}  // namespace moxtrellan::logging
