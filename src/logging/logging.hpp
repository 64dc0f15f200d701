#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace moxtrellan {

enum class LogLevel : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The component names that the core's log lines carry (each collector kind has its own
// kLogTarget beside its code).
namespace targets {
inline constexpr std::string_view kAgent = "moxtrellan_agent";
inline constexpr std::string_view kSender = "moxtrellan_agent::sender";
inline constexpr std::string_view kRegistry = "moxtrellan_agent::collector::registry";
inline constexpr std::string_view kPoller = "moxtrellan_agent::commands::poller";
inline constexpr std::string_view kExecutor = "moxtrellan_agent::commands::executor";
}  // namespace targets

namespace logging {

// Where the facade hands every event: the process-wide pipeline that init_logging
// (logging/setup.hpp) builds and installs. Called from any thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(LogLevel level, std::string_view target) const noexcept = 0;
  virtual void emit(LogLevel level, std::string_view target, std::string_view message) const noexcept = 0;
  virtual void flush(std::chrono::milliseconds max_wait) const noexcept = 0;
};

// Installs the process-wide sink, once; false (and the sink dropped) when one is installed
// already. Once installed it is never destroyed: detached threads (retention, libraries)
// may still log while the process ends.
bool install(std::unique_ptr<Sink> sink) noexcept;

// Whether an event of this level and target passes the installed filter.
// Before init_logging nothing passes.
bool enabled(LogLevel level, std::string_view target) noexcept;
// Formats and delivers one line (the level check is the caller's). Safe from any thread;
// never waits for the log file.
void emit(LogLevel level, std::string_view target, std::string_view message) noexcept;
// Waits at most `max_wait` until the lines emitted so far are written to the log file
// and flushed (nothing to wait for on the console). For ending the process without
// releasing the writer guard.
void flush(std::chrono::milliseconds max_wait) noexcept;
}  // namespace logging

template <typename... Args>
void log(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (logging::enabled(level, target)) {
    logging::emit(level, target, fmt::format(format, std::forward<Args>(args)...));
  }
}

#define MOX_LOG_LEVEL_FN(fn, lvl)                                                             \
  template <typename... Args>                                                                 \
  void fn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {      \
    log(LogLevel::lvl, target, format, std::forward<Args>(args)...);                          \
  }
MOX_LOG_LEVEL_FN(log_trace, Trace)
MOX_LOG_LEVEL_FN(log_debug, Debug)
MOX_LOG_LEVEL_FN(log_info, Info)
MOX_LOG_LEVEL_FN(log_warn, Warn)
MOX_LOG_LEVEL_FN(log_error, Error)
#undef MOX_LOG_LEVEL_FN

}  // namespace moxtrellan
