#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include <tl/expected.hpp>

#include "commands/crypto.hpp"
#include "commands/exchange.hpp"
#include "commands/executor.hpp"
#include "commands/records.hpp"
#include "commands/validation.hpp"
#include "config/config.hpp"
#include "support/clock.hpp"
#include "support/shutdown.hpp"

namespace moxtrellan::commands {

// Seams for tests; the defaults are the real clock, /proc and the process exit.
struct PollerEnvironment {
  std::reference_wrapper<const support::Clock> clock = support::real_clock();  // outlives the poller
  std::filesystem::path proc_root = "/proc";
  RestartTask::ExitAction restart_exit;  // empty: end the process
  std::chrono::milliseconds restart_delay{1000};
};

// The receiver of remote commands: polls the backend every `poll_interval_seconds` and
// takes each command through replay check, validation, acknowledgement, execution and
// status reports, one after another.
class CommandPoller {
 public:
  // Builds the poller's own HTTP client (the only step that can fail) and derives the
  // command key from the API key. Once `stop` is requested, no further command and no
  // further request starts, and a request under way is abandoned at once.
  static tl::expected<std::unique_ptr<CommandPoller>, std::string> create(std::string backend_url, std::string api_key,
                                                                          RemoteActionsConfig config,
                                                                          std::stop_token stop = {},
                                                                          PollerEnvironment environment = {});

  // Polls and processes until the shutdown flag says stop. Given the flag's stop token at
  // creation, the poller also leaves a poll cycle under way on it.
  void run(const ShutdownReceiver& shutdown);

  // One poll cycle: poll, list, sort by priority, process each command. A command that a
  // stop keeps from starting is neither acknowledged nor reported: the backend offers it
  // again.
  void poll_once();

  // A restart command has started the restart: the process is ending, and no further
  // command runs.
  bool restart_pending() const { return restart_.pending(); }

  CommandPoller(CommandExchange exchange, CommandKey key, RemoteActionsConfig config, std::stop_token stop,
                PollerEnvironment environment);
  CommandPoller(const CommandPoller&) = delete;
  CommandPoller& operator=(const CommandPoller&) = delete;

 private:
  // Replay check, validation, acknowledgement, execution and status reports.
  void process_command(const AgentCommand& command);
  bool stopping() const { return stop_.stop_requested(); }

  CommandExchange exchange_;
  CommandKey command_key_;
  RemoteActionsConfig config_;
  std::stop_token stop_;
  PollerEnvironment environment_;
  ReplayCache replay_cache_;
  RestartTask restart_;
  CommandExecutor executor_;
};

// The thread of a started poller. It is detached, so that the process may end while the
// poller is mid-request; this says when the poller has ended.
class PollerThread {
 public:
  // No poller: it has ended.
  PollerThread() = default;
  explicit PollerThread(std::future<void> ended) : ended_(std::move(ended)) {}

  // Waits up to `timeout` for the poller to end, its last line logged and its client
  // closed; true when it has ended.
  bool wait_for_end(std::chrono::milliseconds timeout) const;

 private:
  std::future<void> ended_;
};

// Called once by the normal run. With remote actions disabled it does nothing (the run
// logs "Command poller disabled by configuration") and gives a thread that has ended.
// Otherwise it builds the poller and runs it on a detached thread of its own. An error is
// the poller's construction error; the run logs "Failed to create command poller: {}" and
// goes on without it.
tl::expected<PollerThread, std::string> start_command_poller(const Config& config, ShutdownReceiver shutdown);

}  // namespace moxtrellan::commands
