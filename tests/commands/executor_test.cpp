/*
 * Tests CommandExecutor, which maps a command type to a result text, and RestartTask, which
 * carries out a restart. The executor first checks the optional allow list, then the type, then
 * runs the kind: health_check reads the agent's age from a proc directory, and restart starts the
 * RestartTask. A started RestartTask calls its exit action only after release() is called, and not
 * before its delay has passed since start. After that it stays pending. agent_uptime_seconds reads
 * the process start ticks from self/stat and the system uptime from the uptime file. It returns 0
 * on any unreadable input, and the largest u64 value on overflow.
 */
#include "commands/executor.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/uuid.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/log_capture.hpp"

namespace moxtrellan::commands {
namespace {

using namespace std::chrono_literals;
using testkit::lines_in_order;
using testkit::LogCapture;

// /proc/self/stat of a process that started `start_ticks` clock ticks after boot.
std::string stat_line(const std::string& name, const std::string& start_ticks) {
  // Fields 3 to 21 stand in as zeros; field 22 is the start time; a few follow.
  std::string line = "4242 (" + name + ") S";
  // The loop appends fields 4 to 21, so start_ticks lands in field 22 as the stat layout requires.
  for (int field = 4; field <= 21; ++field) line += " 0";
  return line + " " + start_ticks + " 1000 200\n";
}

struct ProcFixture {
  testkit::TempDir dir;
  ProcFixture(const std::optional<std::string>& stat, const std::optional<std::string>& uptime) {
    if (stat) dir.write("self/stat", *stat);
    if (uptime) dir.write("uptime", *uptime);
  }
};

// The expected values imply 100 ticks per second. For example, 30000 ticks after boot is 300 s,
// and an uptime of 600.73 s gives 300.73, truncated to 300.
TEST(AgentUptime, ProcessAgeFromStartTicksAndUptime) {
  struct Case {
    const char* name;
    std::optional<std::string> stat;
    std::optional<std::string> uptime;
    std::uint64_t expected;
  };
  // The name with parentheses shows that the stat parser must find the last closing parenthesis,
  // not the first, before counting fields.
  const Case cases[] = {
      {"started 5 min after boot, asked at 10 min", stat_line("moxtrellan-agen", "30000"), "600.73 2400.10\n", 300},
      {"partial tick seconds", stat_line("a", "30099"), "600.99 1.0\n", 300},
      {"name with blanks and parentheses", stat_line("my (odd) agent", "30000"), "600.0 1.0\n", 300},
      {"started after the uptime reading", stat_line("a", "70000"), "600.0 1.0\n", 0},
      {"no stat file", std::nullopt, "600.0 1.0\n", 0},
      {"no uptime file", stat_line("a", "30000"), std::nullopt, 0},
      {"start time not a number", stat_line("a", "-5"), "600.0\n", 0},
      {"stat too short", "4242 (a) S 1 2 3\n", "600.0\n", 0},
      {"uptime not a number", stat_line("a", "0"), "abc 1.0\n", 0},
      {"uptime empty", stat_line("a", "0"), "", 0},
      {"uptime negative", stat_line("a", "0"), "-5.0 1.0\n", 0},
      {"uptime nan", stat_line("a", "0"), "nan 1.0\n", 0},
      {"uptime beyond u64", stat_line("a", "0"), "1e30 1.0\n", std::numeric_limits<std::uint64_t>::max()},
  };
  // Each case gets a fresh directory, so files from one row never leak into the next.
  for (const auto& c : cases) {
    ProcFixture proc(c.stat, c.uptime);
    EXPECT_EQ(agent_uptime_seconds(proc.dir.path()), c.expected) << c.name;
  }
  // The real /proc answers something plausible for this young process.
  EXPECT_LT(agent_uptime_seconds(), 24u * 3600u);
}

// The payload is set only to show that these command kinds ignore it.
AgentCommand command_of(std::string type) {
  AgentCommand c;
  c.id = *support::parse_uuid("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  c.command_type = std::move(type);
  c.payload = {{"ignored", true}};
  return c;
}

// Records the restart's exit instead of ending the test program.
class RestartProbe {
 public:
  // The action records the time under the lock and wakes any waiter, in place of ending the
  // process.
  RestartTask::ExitAction action() {
    return [this] {
      std::lock_guard lock(mutex_);
      exited_at_ = std::chrono::steady_clock::now();
      changed_.notify_all();
    };
  }
  // Waits (bounded) for the exit; its moment when it came.
  std::optional<std::chrono::steady_clock::time_point> wait(std::chrono::milliseconds bound) {
    // wait_for returns when the predicate holds or the bound runs out. In the second case
    // exited_at_ is still empty and the caller gets nullopt.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [this] { return exited_at_.has_value(); });
    return exited_at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> exited_at_;
};

// Each simple kind completes with a fixed text. health_check reports an uptime of 300 s from the
// fixture: 30000 ticks is 300 s, and 600.5 minus 300 is 300.5, truncated.
TEST(Executor, KindsAndTheirTexts) {
  RestartProbe probe;
  RestartTask restart(probe.action(), 10ms);
  ProcFixture proc(stat_line("a", "30000"), "600.5 1.0\n");
  // This executor reads its proc data from the fixture. Executors built without a path read the
  // real one.
  CommandExecutor executor(restart, proc.dir.path());
  const std::pair<const char*, std::string> completed[] = {
      {"update", "Updates are handled server-side via SSH"},
      {"health_check", "Agent healthy - version: 0.1.131, uptime: 300s"},
      {"configure_nginx", "Nginx configuration is handled server-side via SSH"},
      {"configure_mysql", "MySQL configuration is handled server-side via SSH"},
      {"configure_phpfpm", "PHP-FPM configuration is handled server-side via SSH"},
  };
  LogCapture capture;
  for (const auto& [type, text] : completed) {
    auto result = executor.execute(command_of(type), {});
    ASSERT_TRUE(result) << type << ": " << result.error();
    EXPECT_EQ(*result, text);
  }
  // An unknown type gives an error and a warning line, and it does not start the restart.
  auto unknown = executor.execute(command_of("reboot"), {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown command type: reboot");
  EXPECT_FALSE(restart.pending());

  const auto lines = capture.take();
  EXPECT_TRUE(lines_in_order(
      lines, {" INFO moxtrellan_agent::commands::executor: Executing command: update (id: "
              "3f2504e0-4f89-11d3-9a0c-0305e82c3301)",
              " INFO moxtrellan_agent::commands::executor: Health check command received",
              " WARN moxtrellan_agent::commands::executor: Unknown command type: reboot"}));
}

// The allow list is matched by exact, case-sensitive text, and an empty list allows every type. A
// type that is allowed but unknown still fails as unknown.
TEST(Executor, AllowListComparesExactTexts) {
  RestartProbe probe;
  RestartTask restart(probe.action(), 10ms);
  CommandExecutor executor(restart);
  struct Case {
    std::vector<std::string> allowed;
    const char* type;
    std::string outcome;
  };
  const Case cases[] = {
      {{"health_check"}, "restart", "failed: Command type 'restart' is not allowed by configuration"},
      {{"Restart"}, "restart", "failed: Command type 'restart' is not allowed by configuration"},
      {{"reboot"}, "reboot", "failed: Unknown command type: reboot"},
      {{"update", "configure_nginx"}, "configure_nginx", "completed: Nginx configuration is handled server-side via SSH"},
      {{}, "update", "completed: Updates are handled server-side via SSH"},
  };
  LogCapture capture;
  for (const auto& c : cases) {
    auto result = executor.execute(command_of(c.type), c.allowed);
    // Success and failure are folded into one string so each row can be checked with a single
    // comparison.
    EXPECT_EQ(result ? "completed: " + *result : "failed: " + result.error(), c.outcome) << c.type;
  }
  // A restart refused by the allow list never starts the task.
  EXPECT_FALSE(restart.pending());
  const auto lines = capture.take();
  EXPECT_TRUE(lines_in_order(lines, {" WARN moxtrellan_agent::commands::executor: Command type 'restart' is not in "
                                     "allowed list"}));
  // A refused command logs nothing else.
  EXPECT_EQ(testkit::count_containing(lines, "Executing command: restart"), 0u);
}

// execute returns at once with the restart text and leaves the task pending. The exit waits for
// release() as well as the delay.
TEST(Executor, RestartWaitsForItsReportAndTheDelay) {
  RestartProbe probe;
  constexpr auto kDelay = 100ms;
  RestartTask restart(probe.action(), kDelay);
  CommandExecutor executor(restart);
  LogCapture capture;
  const auto started = std::chrono::steady_clock::now();
  auto result = executor.execute(command_of("restart"), {"restart"});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "Restart initiated, agent will restart via systemd");
  EXPECT_TRUE(restart.pending());
  // Well past the delay, but the report is not done: no exit.
  EXPECT_FALSE(probe.wait(kDelay * 3));
  // release() is called once the status report is done. Only then may the exit action run.
  restart.release();
  const auto exited = probe.wait(5s);
  ASSERT_TRUE(exited);
  // The exit comes no earlier than the delay, counted from before execute was called.
  EXPECT_GE(*exited - started, kDelay);
  // Carried out, it stays started: nothing runs after it, even where the exit returns.
  std::this_thread::sleep_for(50ms);
  // The task stays pending after its exit action returns, so nothing can start a second restart.
  EXPECT_TRUE(restart.pending());
  const auto lines = capture.take();
  EXPECT_TRUE(lines_in_order(lines, {" INFO moxtrellan_agent::commands::executor: Restart command received",
                                     " INFO moxtrellan_agent::commands::executor: Initiating agent restart..."}));
}

// Calling release() right after start() does not cut the delay short. The exit still comes at
// least 150 ms after the start.
TEST(Executor, RestartReleasedEarlyStillKeepsTheDelay) {
  RestartProbe probe;
  constexpr auto kDelay = 150ms;
  RestartTask restart(probe.action(), kDelay);
  LogCapture capture;
  const auto started = std::chrono::steady_clock::now();
  restart.start();
  restart.release();
  const auto exited = probe.wait(5s);
  ASSERT_TRUE(exited);
  EXPECT_GE(*exited - started, kDelay);
}

}  // namespace
}  // namespace moxtrellan::commands
