/*
 * Opens and appends to the daily log file named by a prefix and the UTC date, switching to a new
 * file when the date changes. log_file_location splits the configured path into directory and
 * prefix, and dated_log_path joins them with the date. RollingLogFile::open creates the first
 * file. write then buffers lines in memory and hands them to the descriptor once 64 KiB
 * accumulate, before a switch to the next day's file, or on destruction. No lock guards the buffer
 * or the descriptor, so a single thread must drive each RollingLogFile.
 */
#include "logging/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "support/os_error.hpp"
#include "support/rfc3339.hpp"

namespace moxtrellan::logging {

namespace {

constexpr std::string_view kDefaultPrefix = "agent.log";
constexpr std::size_t kBufferLimit = 64 * 1024;

// floor rounds toward minus infinity, so the result is whole days since the epoch in UTC. For
// example, 1970-01-02T00:00:01Z gives 1, and any instant before 1970 gives a negative day.
std::int64_t utc_day(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::days>(time).time_since_epoch().count();
}

std::string join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // A slash is added only between a non-empty directory and the name: "/" + "x" gives "/x", and ""
  // + "x" gives "x".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

tl::expected<support::UniqueFd, int> open_append(const std::string& path) {
  // O_APPEND sends every write to the current end of the file, O_CLOEXEC keeps the descriptor out
  // of exec'd children, and 0666 is narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  // errno is read immediately, before any other call can overwrite it.
  if (fd < 0) return tl::unexpected(errno);
  return support::UniqueFd(fd);
}

// Opens the file, creating the directory and its missing parents when the first
// attempt fails. The error names the step that failed.
tl::expected<support::UniqueFd, std::string> create_log_file(const std::string& directory, const std::string& path) {
  // Any failure of the first open, not only a missing directory, leads to create_directories and
  // one retry.
  if (auto fd = open_append(path)) return std::move(*fd);
  std::error_code ec;
  // The error_code overload does not throw, and a directory that already exists is not an error.
  std::filesystem::create_directories(directory, ec);
  if (ec) return tl::unexpected(fmt::format("failed to create log directory: {}", support::os_error_text(ec.value())));
  auto fd = open_append(path);
  if (!fd) return tl::unexpected(fmt::format("failed to create initial log file: {}", support::os_error_text(fd.error())));
  return std::move(*fd);
}

void write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // write may accept fewer bytes than asked, so the loop advances by n until everything is
    // written.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // write errors on the log file are ignored
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LogFileLocation log_file_location(std::string_view path) {
  // The path's components, as a path library sees them: separators repeated or
  // trailing and "." past the start do not count.
  enum class Kind { Root, Current, Parent, Normal };
  struct Component {
    Kind kind;
    std::string_view text;
  };
  std::vector<Component> components;
  std::size_t pos = 0;
  // A leading slash becomes a Root component, so absolute paths keep their root in the directory.
  if (path.starts_with('/')) {
    components.push_back({Kind::Root, "/"});
    pos = 1;
  }
  // Using <= processes the piece after the last slash; once pos passes the end, the loop stops.
  while (pos <= path.size()) {
    const auto slash = path.find('/', pos);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    // Empty pieces come from repeated or trailing slashes and are dropped.
    if (part.empty()) continue;
    if (part == ".") {
      // A "." is kept only as the very first component: "./x" keeps it, while "a/./b" drops it.
      if (components.empty()) components.push_back({Kind::Current, part});
      continue;
    }
    components.push_back({part == ".." ? Kind::Parent : Kind::Normal, part});
  }

  LogFileLocation location{".", std::string(kDefaultPrefix)};
  // An empty path, or one that is only "/", keeps the defaults "." and "agent.log".
  if (components.empty() || components.back().kind == Kind::Root) return location;
  // A trailing ".." or "." leaves the default prefix but is still removed. For example, "logs/.."
  // gives directory "logs" and prefix "agent.log", while "/var/log/x.log" gives "/var/log" and
  // "x.log".
  if (components.back().kind == Kind::Normal) location.prefix = std::string(components.back().text);
  components.pop_back();
  std::string directory;
  for (const auto& component : components) {
    if (component.kind == Kind::Root) {
      directory.push_back('/');  // always the first component
      continue;
    }
    // A separator goes between components but never right after the root's slash.
    if (!directory.empty() && directory.back() != '/') directory += '/';
    directory += component.text;
  }
  // When only the file name was given, as in "x.log", the directory stays ".".
  if (!directory.empty()) location.directory = std::move(directory);
  return location;
}

std::string dated_log_path(const LogFileLocation& location, std::chrono::system_clock::time_point time) {
  return join(location.directory, fmt::format("{}.{}", location.prefix, support::format_utc_date(time)));
}

tl::expected<std::unique_ptr<RollingLogFile>, std::string> RollingLogFile::open(LogFileLocation location,
                                                                                const support::Clock& clock,
                                                                                ErrorSink report_error) {
  const auto now = clock.system_now();
  std::string path = dated_log_path(location, now);
  auto fd = create_log_file(location.directory, path);
  if (!fd) return tl::unexpected(fmt::format("initializing rolling file appender failed: {}", fd.error()));
  // The day comes from the same instant as the path, so the first write on that day does not
  // reopen the file.
  return std::make_unique<RollingLogFile>(Key{}, std::move(location), clock, std::move(report_error), std::move(*fd),
                                          utc_day(now), std::move(path));
}

RollingLogFile::RollingLogFile(Key, LogFileLocation location, const support::Clock& clock, ErrorSink report_error,
                               support::UniqueFd fd, std::int64_t day, std::string path)
    : location_(std::move(location)),
      clock_(clock),
      report_error_(std::move(report_error)),
      fd_(std::move(fd)),
      day_(day),
      path_(std::move(path)) {}

RollingLogFile::~RollingLogFile() { flush(); }

void RollingLogFile::write(std::string_view line) {
  const auto now = clock_.system_now();
  const std::int64_t day = utc_day(now);
  // Any change of day, including a clock that moves backwards, triggers an attempt to switch
  // files.
  if (day != day_) {
    // One attempt per date change: a failure keeps the old file until the next one.
    day_ = day;
    std::string path = dated_log_path(location_, now);
    auto fd = create_log_file(location_.directory, path);
    if (fd) {
      // The old buffer goes to the old descriptor before it is replaced, so lines buffered before
      // midnight land in the previous day's file.
      flush();
      fd_ = std::move(*fd);
      path_ = std::move(path);
    } else if (report_error_) {
      report_error_(fmt::format("Couldn't create writer for logs: {}", fd.error()));
    }
  }
  // The line is appended after any switch, so it goes to the file of its own date.
  buffer_.append(line);
  if (buffer_.size() >= kBufferLimit) flush();
}

void RollingLogFile::flush() {
  if (buffer_.empty()) return;
  write_all(fd_.get(), buffer_);
  // The buffer is cleared whether or not write_all managed to write every byte.
  buffer_.clear();
}

}  // namespace moxtrellan::logging
