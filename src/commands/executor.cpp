/*
 * Carries out commands that passed validation and runs the one-shot restart. The executor checks
 * the allow list and then maps the command type to a fixed reply. Only a health check reads /proc,
 * for the agent's age, and only a restart has an effect, by starting the RestartTask. The restart
 * waits on a detached thread that shares its state with the task through a shared pointer, so the
 * thread may outlive the task. It exits once the delay has passed and release() was called, unless
 * the destructor cancelled it first.
 */
#include "commands/executor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "support/file.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"
#include "support/uuid.hpp"
#include "version.hpp"

namespace moxtrellan::commands {

namespace {

constexpr std::uint64_t kClockTicksPerSecond = 100;

// The white-space-separated field at `index` (0-based).
std::optional<std::string_view> field_at(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  // Each pass skips the blanks before a field and then the field itself; running out of text
  // before `index` gives nullopt. For example, "  a  b" with index 1 gives "b".
  for (std::size_t i = 0;; ++i) {
    while (pos < text.size() && support::is_ascii_space(text[pos])) ++pos;
    if (pos >= text.size()) return std::nullopt;
    std::size_t end = pos;
    while (end < text.size() && !support::is_ascii_space(text[end])) ++end;
    if (i == index) return text.substr(pos, end - pos);
    pos = end;
  }
}

// The process's start time in clock ticks since boot: field 22 of /proc/<pid>/stat.
// The second field, the program name in parentheses, may itself hold blanks, so the
// fields are counted from the last ")" on (there the third field begins).
std::optional<std::uint64_t> start_time_ticks(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // The text after ")" starts at field 3, so field 22 is index 19 of the rest.
  const auto field = field_at(stat.substr(close + 1), 22 - 3);
  if (!field) return std::nullopt;
  return support::parse_u64(*field);
}

// Whole seconds since boot: the first field of /proc/uptime, truncated.
std::optional<std::uint64_t> seconds_since_boot(std::string_view uptime) {
  const auto field = field_at(uptime, 0);
  if (!field) return std::nullopt;
  double seconds = 0;
  const auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), seconds);
  // The whole field must be a number: "12.5x" is rejected rather than read as 12.5.
  if (ec != std::errc() || end != field->data() + field->size()) return std::nullopt;
  // A NaN or non-positive uptime counts as 0 seconds since boot, and that later makes the age 0.
  if (std::isnan(seconds) || seconds <= 0) return 0;
  // 2^64 as a double: anything at or above it saturates.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  // Truncates: "1234.98" gives 1234.
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::uint64_t agent_uptime_seconds(const std::filesystem::path& proc_root) {
  const auto stat = support::read_file(proc_root / "self" / "stat", support::kTextFileMaxBytes);
  if (!stat) return 0;
  const auto ticks = start_time_ticks(*stat);
  if (!ticks) return 0;
  const auto uptime = support::read_file(proc_root / "uptime", support::kTextFileMaxBytes);
  if (!uptime) return 0;
  const auto since_boot = seconds_since_boot(*uptime);
  if (!since_boot) return 0;
  // For example, 50000 ticks means a start 500 s after boot; with an uptime of 1234 s the age is
  // 734 s. A start at or after the uptime gives 0 instead of wrapping around.
  const std::uint64_t started = *ticks / kClockTicksPerSecond;
  return *since_boot > started ? *since_boot - started : 0;
}

// Shared by the task and its timer thread. `pending` marks a started restart, `released` marks
// that the final report is done, and `cancelled` marks that the task was destroyed. All of them
// are read and written under `mutex`, and `changed` wakes the thread.
struct RestartTask::State {
  std::mutex mutex;
  std::condition_variable changed;
  ExitAction exit_action;
  std::chrono::milliseconds delay;
  bool pending = false;
  bool released = false;
  bool cancelled = false;
};

namespace {

// _Exit skips destructors and atexit handlers, so once the queued log lines are flushed, nothing
// of the orderly shutdown runs.
[[noreturn]] void exit_for_restart() {
  logging::flush(std::chrono::seconds(1));
  std::_Exit(0);
}

}  // namespace

RestartTask::RestartTask(ExitAction exit_action, std::chrono::milliseconds delay)
    : state_(std::make_shared<State>()) {
  // An empty action falls back to the real process exit.
  state_->exit_action = exit_action ? std::move(exit_action) : ExitAction(&exit_for_restart);
  state_->delay = delay;
}

RestartTask::~RestartTask() {
  {
    std::lock_guard lock(state_->mutex);
    // The flag is set under the lock and the notify comes after it. A waiting thread then returns
    // without calling the exit, and its own shared_ptr keeps the state alive.
    state_->cancelled = true;
  }
  state_->changed.notify_all();
}

void RestartTask::start() {
  {
    std::lock_guard lock(state_->mutex);
    // `pending` is never cleared, so only the first start() launches a thread; `released` is reset
    // for that run.
    if (state_->pending) return;
    state_->pending = true;
    state_->released = false;
  }
  // The due time is fixed here, so the delay counts from start() and not from when the thread is
  // scheduled.
  const auto due = std::chrono::steady_clock::now() + state_->delay;
  std::thread([state = state_, due] {
    std::unique_lock lock(state->mutex);
    // The first wait lasts until the due time, ending early only on cancel. The second then holds
    // until release() or cancel, so the exit comes only after both the delay and the final report.
    state->changed.wait_until(lock, due, [&] { return state->cancelled; });
    state->changed.wait(lock, [&] { return state->released || state->cancelled; });
    if (state->cancelled) return;
    // The lock is dropped before logging and exiting, so release() and the destructor never block
    // on it.
    lock.unlock();
    log_info(targets::kExecutor, "Initiating agent restart...");
    // The process ends here. Where the action returns instead (tests), the task stays
    // started: nothing may run after a restart was carried out.
    state->exit_action();
  }).detach();
}

void RestartTask::release() {
  {
    std::lock_guard lock(state_->mutex);
    // A release without a started restart does nothing. Every command calls it, but only a restart
    // command's call has an effect.
    if (!state_->pending) return;
    state_->released = true;
  }
  state_->changed.notify_all();
}

bool RestartTask::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending;
}

CommandExecutor::CommandExecutor(RestartTask& restart, std::filesystem::path proc_root)
    : restart_(restart), proc_root_(std::move(proc_root)) {}

tl::expected<std::string, std::string> CommandExecutor::execute(const AgentCommand& command,
                                                                const std::vector<std::string>& allowed_commands) const {
  const CommandType type = CommandType::from_text(command.command_type);
  // An empty list allows every type. The raw text is compared, so an unknown type that is on the
  // list passes on to the Unknown case below.
  if (!allowed_commands.empty() &&
      std::find(allowed_commands.begin(), allowed_commands.end(), command.command_type) == allowed_commands.end()) {
    log_warn(targets::kExecutor, "Command type '{}' is not in allowed list", support::log_excerpt(command.command_type));
    return tl::unexpected(fmt::format("Command type '{}' is not allowed by configuration", command.command_type));
  }
  log_info(targets::kExecutor, "Executing command: {} (id: {})", support::log_excerpt(command.command_type),
           support::to_string(command.id));

  switch (type.kind) {
    case CommandKind::Update:
      return "Updates are handled server-side via SSH";
    case CommandKind::Restart:
      log_info(targets::kExecutor, "Restart command received");
      // Returns at once: the exit happens later, once the final report has released the task.
      restart_.start();
      return "Restart initiated, agent will restart via systemd";
    case CommandKind::HealthCheck:
      log_info(targets::kExecutor, "Health check command received");
      return fmt::format("Agent healthy - version: {}, uptime: {}s", kAgentVersion,
                         agent_uptime_seconds(proc_root_));
    case CommandKind::ConfigureNginx:
      return "Nginx configuration is handled server-side via SSH";
    case CommandKind::ConfigureMysql:
      return "MySQL configuration is handled server-side via SSH";
    case CommandKind::ConfigurePhpfpm:
      return "PHP-FPM configuration is handled server-side via SSH";
    case CommandKind::Unknown:
      break;
  }
  log_warn(targets::kExecutor, "Unknown command type: {}", support::log_excerpt(type.text));
  return tl::unexpected(fmt::format("Unknown command type: {}", type.text));
}

}  // namespace moxtrellan::commands
