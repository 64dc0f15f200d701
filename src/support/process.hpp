#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace moxtrellan::support {

// What a child's standard output or standard error is connected to.
enum class StreamMode {
  Capture,  // a pipe read into ProcessResult
  Discard,  // /dev/null
  Inherit,  // the agent's own stream
};

struct ProcessOptions {
  StreamMode stdout_mode = StreamMode::Capture;
  StreamMode stderr_mode = StreamMode::Capture;
  // A child that has not ended by then is killed (with its process group).
  std::chrono::milliseconds time_limit = std::chrono::seconds(5);
  // Bytes kept per captured stream; the rest is read and dropped.
  std::size_t output_limit = std::size_t{8} << 20;
  // Once a stop is requested here, no program starts and a child under way is killed
  // (with its process group) and reaped at once. The default never stops.
  std::stop_token stop{};
};

struct ProcessResult {
  std::optional<int> exit_code;    // set when the program exited normally
  std::optional<int> term_signal;  // set when a signal ended it
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;

  bool exited_with(int code) const { return exit_code && *exit_code == code; }
};

class ProcessError {
 public:
  enum class Kind {
    CouldNotStart,  // not found, not executable, no resources
    TimedOut,       // killed after the time limit
    WaitFailed,     // its status could not be collected
    Cancelled,      // the stop was requested: not started, or killed
  };

  ProcessError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

// Runs `program` (looked up on PATH when it has no "/") with `args`, without a shell.
// Standard input is /dev/null. The child starts with default signal dispositions, an
// empty signal mask and its own process group; it is always reaped before returning.
tl::expected<ProcessResult, ProcessError> run_program(std::string_view program,
                                                      const std::vector<std::string>& args,
                                                      const ProcessOptions& options = {});

}  // namespace moxtrellan::support
