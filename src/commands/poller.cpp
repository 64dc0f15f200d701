/*
 * Runs the remote-command loop on a detached thread. Each cycle fetches pending commands, orders
 * them by priority, and takes each one through the replay check, validation against the command
 * key and maximum age, acknowledgement, execution and status reports. A stop token shared with the
 * HTTP client cuts off requests under way and is checked between steps, so a stop never starts new
 * work; a pending restart also ends processing. The restart task is released after each command's
 * final report. A promise tells the starter when the thread has ended.
 */
#include "commands/poller.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "logging/logging.hpp"
#include "support/http_client.hpp"
#include "support/rfc3339.hpp"
#include "support/url_text.hpp"
#include "support/utf8.hpp"
#include "support/uuid.hpp"

namespace moxtrellan::commands {

namespace {

// Each request from the poller's own client is given this timeout.
constexpr std::chrono::seconds kRequestTimeout{30};
// While a restart is pending no new cycle starts; the wait then has this floor so that
// an interval of 0 does not spin.
constexpr std::chrono::milliseconds kRestartPendingWait{50};

}  // namespace

tl::expected<std::unique_ptr<CommandPoller>, std::string> CommandPoller::create(std::string backend_url,
                                                                                 std::string api_key,
                                                                                 RemoteActionsConfig config,
                                                                                 std::stop_token stop,
                                                                                 PollerEnvironment environment) {
  support::HttpClientOptions options;
  options.timeout = kRequestTimeout;
  // The client gets the same stop token, so a stop abandons a request under way instead of waiting
  // out the 30 seconds.
  options.stop = stop;
  auto client = support::HttpClient::create(std::move(options));
  if (!client) return tl::unexpected(client.error().display());
  // Derived once, here, and kept for the poller's life; every command is validated against it.
  auto key = derive_command_key(api_key);
  if (!key) return tl::unexpected(std::move(key.error()));
  CommandExchange exchange(std::move(*client), std::move(backend_url), std::move(api_key));
  return std::make_unique<CommandPoller>(std::move(exchange), *key, std::move(config), std::move(stop),
                                         std::move(environment));
}

CommandPoller::CommandPoller(CommandExchange exchange, CommandKey key, RemoteActionsConfig config,
                             std::stop_token stop, PollerEnvironment environment)
    : exchange_(std::move(exchange)),
      command_key_(key),
      config_(std::move(config)),
      stop_(std::move(stop)),
      environment_(std::move(environment)),
      replay_cache_(environment_.clock),
      restart_(environment_.restart_exit, environment_.restart_delay),
      executor_(restart_, environment_.proc_root) {}

void CommandPoller::run(const ShutdownReceiver& shutdown) {
  log_info(targets::kPoller, "Command poller started (interval: {}s, url: {})", config_.poll_interval_seconds,
           exchange_.commands_url_for_log());
  const auto interval = seconds_to_wait(config_.poll_interval_seconds);
  while (true) {
    auto wait = interval;
    // While a restart is pending no cycle runs. The loop only waits, for at least 50 ms, for
    // shutdown or for the exit.
    if (restart_.pending()) {
      wait = std::max<std::chrono::nanoseconds>(wait, kRestartPendingWait);
    } else {
      try {
        poll_once();
      } catch (const std::exception& e) {
        log_error(targets::kPoller, "Command poll cycle failed: {}", support::log_excerpt(e.what()));
      }
    }
    // A true result means shutdown was signalled during the wait; otherwise the next cycle starts
    // once the wait is over.
    if (shutdown.wait_for(wait)) {
      log_info(targets::kPoller, "Command poller shutting down...");
      return;
    }
  }
}

void CommandPoller::poll_once() {
  if (stopping()) return;
  auto polled = exchange_.poll_commands();
  if (!polled) {
    log_warn(targets::kPoller, "Failed to poll for commands: {}", polled.error());
    return;
  }
  auto& commands = *polled;
  if (commands.empty()) {
    log_debug(targets::kPoller, "No pending commands");
    return;
  }
  log_info(targets::kPoller, "Received {} pending command(s)", commands.size());
  for (const auto& command : commands) {
    log_info(targets::kPoller, "  - Command {}: type={}, priority={}", support::to_string(command.id),
             support::log_excerpt(command.command_type), command.priority);
  }
  // Higher priority goes first, and the sort is stable: priorities 1, 5a, 5b run as 5a, 5b, 1.
  std::stable_sort(commands.begin(), commands.end(),
                   [](const AgentCommand& a, const AgentCommand& b) { return a.priority > b.priority; });
  for (const auto& command : commands) {
    // The process is about to end, for a restart or on the stop: later commands are left
    // to the backend's next delivery.
    if (restart_.pending() || stopping()) break;
    process_command(command);
  }
}

void CommandPoller::process_command(const AgentCommand& command) {
  const std::string id = support::to_string(command.id);
  log_info(targets::kPoller, "Processing command: {} (type: {}, priority: {})", id,
           support::log_excerpt(command.command_type), command.priority);

  // The replay check comes before validation and before any request, so a repeated id costs no
  // network traffic.
  if (replay_cache_.check_and_record(command.id)) {
    log_warn(targets::kPoller, "Command {} already processed (replay attempt?)", id);
    return;
  }

  // `now` comes from the injected clock, so tests can fix the command's age check.
  const auto now = support::to_utc_time(environment_.clock.get().system_now());
  if (auto valid = validate_command(command, command_key_, config_.max_command_age_minutes, now); !valid) {
    log_error(targets::kPoller, "Command {} validation failed: {}", id, valid.error());
    // A failure to report this is dropped: the command is not run either way.
    if (!stopping()) (void)exchange_.report_status(command.id, CommandStatus::Failed, valid.error());
    return;
  }

  // From here on a stop leaves the command where it stands: no further request and no run.
  if (stopping()) return;
  // A failed acknowledgement or executing report is only logged; the command still runs.
  if (auto acknowledged = exchange_.acknowledge_command(command.id); !acknowledged) {
    log_error(targets::kPoller, "Failed to acknowledge command {}: {}", id, acknowledged.error());
  }
  if (stopping()) return;
  if (auto reported = exchange_.report_status(command.id, CommandStatus::Executing, std::nullopt); !reported) {
    log_warn(targets::kPoller, "Failed to report executing status: {}", reported.error());
  }

  if (stopping()) return;
  // A type that is disallowed or Unknown comes back as an error text, which becomes a Failed
  // report.
  auto outcome = executor_.execute(command, config_.allowed_commands);
  const CommandStatus final_status = outcome ? CommandStatus::Completed : CommandStatus::Failed;
  // The success text and the error text take the same path: either becomes the final report's
  // message and log line.
  std::string text = outcome ? std::move(*outcome) : std::move(outcome.error());
  // The command has run: its line is logged even when a stop keeps its report from going.
  if (!stopping()) {
    if (auto reported = exchange_.report_status(command.id, final_status, text); !reported) {
      log_error(targets::kPoller, "Failed to report final status for command {}: {}", id, reported.error());
    }
  }
  // The text may quote the command's type.
  log_info(targets::kPoller, "Command {} completed with status {}: {}", id, display_name(final_status),
           support::log_excerpt(text));

  // A restart started by this command may now end the process: its report is done.
  restart_.release();
}

bool PollerThread::wait_for_end(std::chrono::milliseconds timeout) const {
  // A default-built thread has no future and counts as ended; otherwise it has ended once the
  // promise is set.
  return !ended_.valid() || ended_.wait_for(timeout) == std::future_status::ready;
}

tl::expected<PollerThread, std::string> start_command_poller(const Config& config, ShutdownReceiver shutdown) {
  // Disabled: an empty PollerThread, which wait_for_end reports as ended at once.
  if (!config.remote_actions.enabled) return PollerThread();
  // The shutdown's stop token goes both to the poller's client and to its checks between steps.
  auto poller = CommandPoller::create(config.backend_url, config.api_key, config.remote_actions, shutdown.stop_token());
  if (!poller) return tl::unexpected(std::move(poller.error()));
  std::promise<void> ended;
  PollerThread thread(ended.get_future());
  // The poller, the shutdown receiver and the promise all move into the thread, which is detached,
  // so nothing joins it.
  std::thread([poller = std::move(*poller), shutdown = std::move(shutdown), ended = std::move(ended)]() mutable {
    poller->run(shutdown);
    // The poller is destroyed before the promise is set, so when wait_for_end returns true, the
    // client is already closed and the last line logged.
    poller.reset();
    ended.set_value();
  }).detach();
  return thread;
}

}  // namespace moxtrellan::commands
