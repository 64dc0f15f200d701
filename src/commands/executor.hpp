#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "commands/records.hpp"

namespace moxtrellan::commands {


// The agent process's age in whole seconds from "<proc_root>/self/stat" (start time in
// clock ticks of 100 per second) and "<proc_root>/uptime"; 0 when either cannot be read.
std::uint64_t agent_uptime_seconds(const std::filesystem::path& proc_root = "/proc");

// The one-shot restart: ends the process (exit status 0) once at least `delay` has
// passed since start() and the restart command's final status report has been sent or
// has failed (release()). The exit logs "Initiating agent restart...", flushes the
// queued log lines and leaves without the orderly stop.
class RestartTask {
 public:
  using ExitAction = std::function<void()>;

  // `exit_action` replaces the process exit (tests).
  explicit RestartTask(ExitAction exit_action = {}, std::chrono::milliseconds delay = std::chrono::seconds(1));
  ~RestartTask();
  RestartTask(const RestartTask&) = delete;
  RestartTask& operator=(const RestartTask&) = delete;

  // Starts the timer thread; a second call while one is pending does nothing.
  void start();
  // The restart command's final report is done: the exit may proceed.
  void release();
  // Started: the process is ending, and nothing further is run. It stays so once the
  // exit was carried out.
  bool pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Carries out a validated, acknowledged command: the allow list first, then its kind.
class CommandExecutor {
 public:
  // `restart` is started by the restart kind; `proc_root` is where /proc is read.
  explicit CommandExecutor(RestartTask& restart, std::filesystem::path proc_root = "/proc");

  // The result text (completed) or the error text (failed). `payload` is never read.
  tl::expected<std::string, std::string> execute(const AgentCommand& command,
                                                 const std::vector<std::string>& allowed_commands) const;

 private:
  RestartTask& restart_;
  std::filesystem::path proc_root_;
};

}  // namespace moxtrellan::commands
