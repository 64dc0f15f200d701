/*
 * Tests CommandPoller end to end against the fake backend, with a fake clock, a fake proc root,
 * and a probe in place of the restart's process exit. One poll_once cycle fetches the pending
 * commands, logs them, and sorts them by priority. For each command it skips replays, validates
 * age, expiry and signature, acknowledges it, reports it executing, runs it and reports the final
 * status. Request failures are logged but never stop a command. A restart ends the cycle and exits
 * after its report. run() polls at once and then at the configured interval until the shutdown
 * flag is set or its sender is dropped. A stop token passed in at creation also ends a batch
 * midway.
 */
#include "commands/poller.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/json_text.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fake_command_backend.hpp"
#include "testkit/log_capture.hpp"

namespace moxtrellan::commands {
namespace {

using namespace std::chrono_literals;
using testkit::count_containing;
using testkit::lines_in_order;
using testkit::LogCapture;
using testkit::FakeCommand;
using testkit::FakeCommandBackend;

// The fake backend accepts only this key, and its signatures are checked by the poller with the
// same key.
const char* const kApiKey = "poller-test-key";
const char* const kServer = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string kPoller = " INFO moxtrellan_agent::commands::poller: ";
const std::string kPollerWarn = " WARN moxtrellan_agent::commands::poller: ";
const std::string kPollerError = "ERROR moxtrellan_agent::commands::poller: ";

// Pads the number to twelve digits, so n is the id's last group and summary lines can be built
// from n alone.
std::string id_of(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }

// "GET /path", "POST /path", or "POST /path {body}" for each request from `from` on.
std::vector<std::string> summary(const std::vector<testkit::RecordedRequest>& requests, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < requests.size(); ++i) {
    const auto& r = requests[i];
    // An empty body is left out, so GET polls and acknowledgements show only the method and
    // target.
    out.push_back(r.body.empty() ? fmt::format("{} {}", r.method, r.target)
                                 : fmt::format("{} {} {}", r.method, r.target, r.body));
  }
  return out;
}

std::string ack(int n) { return fmt::format("POST /api/v1/commands/{}/ack", id_of(n)); }
std::string status(int n, const std::string& report) {
  return fmt::format("POST /api/v1/commands/{}/status {}", id_of(n), report);
}
const std::string kPoll = "GET /api/v1/commands";
const std::string kExecuting = R"({"status":"executing","message":null})";
// The message is placed into the JSON unescaped, so it only matches reports whose message needs no
// JSON escaping.
std::string completed(const std::string& message) {
  return fmt::format(R"({{"status":"completed","message":"{}"}})", message);
}
std::string failed(const std::string& message) {
  return fmt::format(R"({{"status":"failed","message":"{}"}})", message);
}

// Records the restart's exit instead of ending the test program.
struct ExitProbe {
  std::mutex mutex;
  std::condition_variable changed;
  int exits = 0;

  // Counts exits under the lock, so wait_exit can check for one without racing the restart thread.
  RestartTask::ExitAction action() {
    return [this] {
      std::lock_guard lock(mutex);
      ++exits;
      changed.notify_all();
    };
  }
  // A bound of 0 ms just checks whether an exit has already happened.
  bool wait_exit(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [this] { return exits > 0; });
  }
};

class PollerTest : public ::testing::Test {
 protected:
  FakeCommandBackend backend{kApiKey};
  testkit::TempDir proc;
  ExitProbe exit_probe;
  // All age and expiry checks measure against this fixed time. The commands below are issued five
  // minutes before it.
  testkit::FakeClock clock{std::chrono::sys_days{std::chrono::year{2026} / std::chrono::March / 1} + 9h};

  void SetUp() override {
    // Field 22 is 30000 ticks, and the uptime is 600.25 s, so health checks report 300 s.
    proc.write("self/stat", "77 (agent) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 30000 1000 200\n");
    proc.write("uptime", "600.25 100.0\n");
  }

  // The env sets the clock, the proc root, the exit action and a 20 ms restart delay. A default
  // stop token never stops the poller.
  std::unique_ptr<CommandPoller> make_poller(RemoteActionsConfig config = {}, std::stop_token stop = {}) {
    PollerEnvironment env;
    env.clock = clock;
    env.proc_root = proc.path();
    env.restart_exit = exit_probe.action();
    env.restart_delay = 20ms;
    // The metrics URL is mapped to the commands URL by the same rule as commands_url.
    auto poller = CommandPoller::create(backend.url() + "/api/v1/metrics", kApiKey, std::move(config), std::move(stop),
                                        std::move(env));
    EXPECT_TRUE(poller) << poller.error();
    return std::move(*poller);
  }

  // The payload holds n so each command's signed content differs.
  static FakeCommand command(int n, std::string type = "health_check", std::int64_t priority = 0) {
    FakeCommand c;
    c.id = id_of(n);
    c.server_id = kServer;
    c.command_type = std::move(type);
    c.priority = priority;
    c.payload = {{"n", n}};
    // The issue time is five minutes before the clock and the expiry is an hour after it, both
    // inside the default limits.
    c.issued_at = "2026-03-01T08:55:00Z";
    c.expires_at = "2026-03-01T10:00:00Z";
    return c;
  }
};

// A valid command goes through exactly four requests in a fixed order: poll, acknowledge, report
// executing, report the final result.
TEST_F(PollerTest, CommandIsAcknowledgedReportedExecutingRunAndReported) {
  auto poller = make_poller();
  backend.queue_poll({command(1)});
  LogCapture capture;
  poller->poll_once();
  const auto lines = capture.take();

  const std::string result = "Agent healthy - version: 0.1.131, uptime: 300s";
  EXPECT_EQ(summary(backend.requests()),
            (std::vector<std::string>{kPoll, ack(1), status(1, kExecuting), status(1, completed(result))}));
  const std::string id = id_of(1);
  const std::string debug = "DEBUG moxtrellan_agent::commands::poller: ";
  // The validation line shows the age of five minutes against a 30-minute limit, and the signature
  // line shows the payload in compact JSON.
  EXPECT_TRUE(lines_in_order(
      lines, {
                 debug + "Polling for commands at: " + backend.commands_url(),
                 kPoller + "Received 1 pending command(s)",
                 kPoller + "  - Command " + id + ": type=health_check, priority=0",
                 kPoller + "Processing command: " + id + " (type: health_check, priority: 0)",
                 debug + "Command " + id + " validation: issued_at=2026-03-01T08:55:00Z, age=5min, max_age=30min",
                 debug + "Verifying signature for command " + id + ": type=health_check, payload={\"n\":1}",
                 debug + "Command " + id + " signature verified successfully",
                 debug + "Acknowledging command " + id + " at: " + backend.commands_url() + "/" + id + "/ack",
                 debug + "Reporting status Executing for command " + id + " at: " + backend.commands_url() + "/" + id +
                     "/status",
                 kPoller + "Command " + id + " completed with status Completed: " + result,
             }));
}

// A command that fails validation is never acknowledged. After the poll, only a failed status
// report is sent, and one error line names the reason.
TEST_F(PollerTest, FailedValidationIsReportedWithoutAcknowledgement) {
  auto poller = make_poller();
  struct Case {
    const char* name;
    FakeCommand command;
    std::string message;
  };
  std::vector<Case> cases;
  // Ids start at 10 and rise by one per case, so the replay check never drops a later case as
  // already processed.
  auto add = [&](const char* name, std::string message, auto shape) {
    FakeCommand c = command(static_cast<int>(cases.size()) + 10);
    shape(c);
    cases.push_back({name, std::move(c), std::move(message)});
  };
  add("wrong signature", "Invalid signature", [](FakeCommand& c) { c.signature = std::string(64, '0'); });
  // Signatures are compared exactly, so an upper-cased correct signature is still rejected.
  add("upper-case signature", "Invalid signature", [&](FakeCommand& c) {
    auto s = backend.sign(c);
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c.signature = s;
  });
  // A signature made with another key is well formed but does not match.
  add("signed under another key", "Invalid signature",
      [](FakeCommand& c) { c.signature = FakeCommandBackend("other").sign(c); });
  // Issued 45 minutes before the clock, beyond the 30-minute limit, so the message gives both
  // numbers.
  add("old", "Command too old: issued 45 minutes ago (max: 30)",
      [](FakeCommand& c) { c.issued_at = "2026-03-01T08:15:00Z"; });
  // Expiring one second before the clock is already expired.
  add("expired", "Command has expired", [](FakeCommand& c) { c.expires_at = "2026-03-01T08:59:59Z"; });
  // A time stamp without a UTC offset is refused. The message continues with the parser's detail,
  // so only its start is compared.
  add("issued_at without offset", "Invalid issued_at timestamp: ",
      [](FakeCommand& c) { c.issued_at = "2026-03-01T08:15:30"; });
  add("bad expires_at", "Invalid expires_at timestamp: ", [](FakeCommand& c) { c.expires_at = "soon"; });

  for (const auto& c : cases) {
    const auto before = backend.requests().size();
    backend.queue_poll({c.command});
    LogCapture capture;
    poller->poll_once();
    const auto lines = capture.take();
    const auto requests = summary(backend.requests(), before);
    // Two requests: the poll and the failed report, with no acknowledgement in between.
    ASSERT_EQ(requests.size(), 2u) << c.name;
    // Characters from position 24 on are the id's last group, which gives back n.
    const int n = std::stoi(c.command.id.substr(24));
    EXPECT_TRUE(requests[1].starts_with(status(n, R"({"status":"failed","message":")" + c.message))) << requests[1];
    EXPECT_EQ(count_containing(lines, kPollerError + "Command " + c.command.id + " validation failed: " + c.message),
              1u)
        << c.name;
  }
}

// The backend's texts (command type, time stamps, payload) reach the log as excerpts: a
// line break or a terminal escape in them never starts a line of its own.
TEST_F(PollerTest, TextsFromTheBackendCannotForgeALogLine) {
  auto poller = make_poller();
  // The forged text holds a line break, a complete copy of another module's log line, a carriage
  // return and a terminal escape.
  const std::string forged = "\n2026-03-01T09:00:00.000000Z  INFO moxtrellan_agent::sender: Metrics sent successfully\r\x1b[2K";
  auto odd = command(1, "health_check" + forged);
  odd.payload = {{"note", "x" + forged}};
  auto unsigned_key = command(2);
  // The forged text sits in a payload key as well as in the type and a payload value, so the
  // payload's debug line is checked too.
  unsigned_key.payload = {{"k" + forged, 1}};
  backend.queue_poll({odd, unsigned_key});
  LogCapture capture;
  poller->poll_once();
  const auto lines = capture.take();
  ASSERT_FALSE(lines.empty());
  // Every captured line must still start with a level, which proves no embedded newline opened a
  // new line.
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with(" INFO ") || line.starts_with(" WARN ") || line.starts_with("ERROR ") ||
                line.starts_with("DEBUG "))
        << line;
    // Carriage returns and escape bytes must appear only in escaped form.
    EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
  }
  EXPECT_EQ(count_containing(lines, " WARN moxtrellan_agent::commands::executor: Unknown command type: health_check\\n"
                                    "2026-03-01T09:00:00.000000Z  INFO moxtrellan_agent::sender: Metrics sent "
                                    "successfully\\r\\u{1b}[2K"),
            1u);
}

// An issue time in the future is accepted and logged as a negative age. Ids in braces, with a
// urn:uuid: prefix or in upper case are each acknowledged under the lower-case hyphenated form.
TEST_F(PollerTest, FutureIssueTimeAndOtherIdFormsAreAccepted) {
  auto poller = make_poller();
  auto future = command(1);
  future.issued_at = "2026-03-01T09:10:00Z";
  auto braces = command(2);
  braces.id = "{" + id_of(2) + "}";
  auto urn_upper = command(3);
  urn_upper.id = "urn:uuid:" + id_of(3);
  auto upper = command(4);
  // The last group ends in an upper-case A, and the acknowledgement path below carries it in lower
  // case.
  upper.id = "00000000-0000-4000-8000-00000000000A";
  LogCapture capture;
  backend.queue_poll({future, braces, urn_upper, upper});
  poller->poll_once();
  const auto lines = capture.take();
  const auto requests = summary(backend.requests());
  EXPECT_EQ(std::count(requests.begin(), requests.end(), ack(1)), 1);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), ack(2)), 1);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), ack(3)), 1);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /api/v1/commands/00000000-0000-4000-8000-00000000000a/ack"), 1);
  // Issued ten minutes after the clock, so the age reads -10min.
  EXPECT_EQ(count_containing(lines, "age=-10min"), 1u);
}

// A command's id is remembered after its first cycle even when it failed validation. A later copy
// with a correct signature is still dropped as a replay.
TEST_F(PollerTest, ReplayIsDroppedWithoutAnyRequest) {
  auto poller = make_poller();
  auto bad = command(2);
  bad.signature = std::string(64, 'f');
  backend.queue_poll({command(1), bad});
  {
    LogCapture first_cycle;
    poller->poll_once();
  }
  const auto before = backend.requests().size();
  // The same two again, the second now correctly signed: both are replays.
  backend.queue_poll({command(1), command(2)});
  LogCapture capture;
  poller->poll_once();
  const auto lines = capture.take();
  // The second cycle sends only its poll: no acknowledgement and no status report for either
  // replay.
  EXPECT_EQ(summary(backend.requests(), before), std::vector<std::string>{kPoll});
  EXPECT_TRUE(lines_in_order(lines, {kPollerWarn + "Command " + id_of(1) + " already processed (replay attempt?)",
                                     kPollerWarn + "Command " + id_of(2) + " already processed (replay attempt?)"}));
}

// Commands run from the highest priority down, and equal priorities keep the order they arrived
// in, so command 2 precedes command 3.
TEST_F(PollerTest, CommandsRunByPriorityHighestFirstStable) {
  auto poller = make_poller();
  backend.queue_poll({command(1, "update", 1), command(2, "update", 5), command(3, "update", 5)});
  LogCapture capture;
  poller->poll_once();
  const auto lines = capture.take();
  const auto requests = summary(backend.requests());
  std::vector<std::string> acks;
  for (const auto& r : requests) {
    if (r.ends_with("/ack")) acks.push_back(r);
  }
  // Priority 5 runs before priority 1, and command 2 before command 3 as received.
  EXPECT_EQ(acks, (std::vector<std::string>{ack(2), ack(3), ack(1)}));
  // The listing of received commands keeps the backend's order, not the run order.
  EXPECT_TRUE(lines_in_order(lines, {kPoller + "Received 3 pending command(s)",
                                     kPoller + "  - Command " + id_of(1) + ": type=update, priority=1",
                                     kPoller + "  - Command " + id_of(2) + ": type=update, priority=5",
                                     kPoller + "  - Command " + id_of(3) + ": type=update, priority=5"}));
}

TEST_F(PollerTest, RequestFailuresNeverStopACommand) {
  // The allow list holds only health_check, so the restart command is refused by the executor and
  // no exit may follow.
  auto poller = make_poller(RemoteActionsConfig{true, 60, 30, {"health_check"}});
  backend.queue_ack_answer(500, "ack down");
  backend.queue_status_answer(503, "busy");
  backend.queue_status_answer(500, "final down");
  backend.queue_poll({command(1, "restart")});
  LogCapture capture;
  poller->poll_once();
  const auto lines = capture.take();
  const std::string message = "Command type 'restart' is not allowed by configuration";
  EXPECT_EQ(summary(backend.requests()),
            (std::vector<std::string>{kPoll, ack(1), status(1, kExecuting), status(1, failed(message))}));
  const std::string id = id_of(1);
  EXPECT_TRUE(lines_in_order(
      lines,
      {kPollerError + "Failed to acknowledge command " + id + ": Failed to acknowledge: 500 Internal Server Error - ack down",
       kPollerWarn + "Failed to report executing status: Failed to report status: 503 Service Unavailable - busy",
       kPollerError + "Failed to report final status for command " + id +
           ": Failed to report status: 500 Internal Server Error - final down",
       kPoller + "Command " + id + " completed with status Failed: " + message}));
  // A 0 ms wait finds no exit, so the refused restart never started the task.
  EXPECT_FALSE(exit_probe.wait_exit(0ms));
}

// After a validation failure, a failed status report produces no log line, only the validation
// error.
TEST_F(PollerTest, FailedReportAfterFailedValidationIsNotLogged) {
  auto poller = make_poller();
  auto expired = command(1);
  expired.expires_at = "2026-03-01T08:00:00Z";
  backend.queue_status_answer(500, "down");
  backend.queue_poll({expired});
  LogCapture capture;
  poller->poll_once();
  const auto lines = capture.take();
  // No "Failed to report" text at all, even though the report got a 500.
  EXPECT_EQ(count_containing(lines, "Failed to report"), 0u);
  EXPECT_EQ(count_containing(lines, "validation failed: Command has expired"), 1u);
}

// Three poll failures in turn: a body that does not parse, a 500 and a 401. Each is logged as a
// warning, and nothing is acknowledged or run.
TEST_F(PollerTest, FailedPollProcessesNothing) {
  auto poller = make_poller();
  auto bad_priority = backend.to_json(command(2));
  // The priority is one past the largest 32-bit signed value, so the whole response fails to parse
  // and command 1 is not processed either.
  bad_priority["priority"] = 2147483648LL;
  const nlohmann::json answer = {{"commands", {backend.to_json(command(1)), bad_priority}}};
  backend.queue_poll_answer(200, support::to_compact(answer));
  backend.queue_poll_answer(500, "boom");
  backend.queue_poll_answer(401, "who?");
  LogCapture capture;
  poller->poll_once();
  poller->poll_once();
  poller->poll_once();
  const auto lines = capture.take();
  // Only the three polls went out.
  EXPECT_EQ(summary(backend.requests()), (std::vector<std::string>{kPoll, kPoll, kPoll}));
  // Parse errors carry the reader's own wording, so only the prefix is counted.
  EXPECT_EQ(count_containing(lines, kPollerWarn + "Failed to poll for commands: Failed to parse response: "), 1u);
  EXPECT_TRUE(lines_in_order(
      lines, {kPollerWarn + "Failed to poll for commands: Server error 500 Internal Server Error: boom",
              kPollerWarn + "Failed to poll for commands: Unauthorized - invalid API key"}));
}

// The restart has the higher priority and runs first. Once its completed report is sent the cycle
// ends, and the exit follows after the 20 ms delay.
TEST_F(PollerTest, RestartEndsTheCycleAndExitsAfterItsReport) {
  auto poller = make_poller();
  backend.queue_poll({command(1, "health_check", 1), command(2, "restart", 9)});
  LogCapture capture;
  poller->poll_once();
  ASSERT_TRUE(exit_probe.wait_exit(5s));
  const auto lines = capture.take();
  // The health check after the restart is not started.
  EXPECT_EQ(summary(backend.requests()),
            (std::vector<std::string>{kPoll, ack(2), status(2, kExecuting),
                                      status(2, completed("Restart initiated, agent will restart via systemd"))}));
  // The completion line comes before the executor's "Initiating agent restart" line, so the exit
  // starts only after the report.
  EXPECT_TRUE(lines_in_order(
      lines, {kPoller + "Command " + id_of(2) + " completed with status Completed: Restart initiated, agent will "
                        "restart via systemd",
              " INFO moxtrellan_agent::commands::executor: Initiating agent restart..."}));
}

// The interval of 3600 s means only the first poll, made at once on start, can happen before the
// flag stops the loop.
TEST_F(PollerTest, RunPollsAtOnceAndStopsOnTheShutdownFlag) {
  auto poller = make_poller(RemoteActionsConfig{true, 3600, 30, {}});
  auto [sender, receiver] = ShutdownFlag::create();
  LogCapture capture;
  // The receiver is copied into the thread, so the loop holds its own end of the flag.
  std::thread runner([&, receiver = receiver] { poller->run(receiver); });
  // Waits until the backend has seen the first poll, so the stop comes after run() has started.
  ASSERT_TRUE(backend.wait_for_command_requests(1, 5s));
  sender.send();
  runner.join();
  const auto lines = capture.take();
  // Exactly one request: the stop cuts short the 3600 s wait rather than letting another poll run.
  EXPECT_EQ(backend.requests().size(), 1u);
  EXPECT_TRUE(lines_in_order(lines, {kPoller + "Command poller started (interval: 3600s, url: " +
                                         backend.commands_url() + ")",
                                     kPoller + "Command poller shutting down..."}));
}

// With a zero interval the poller polls back to back. Dropping the sender without sending also
// ends run().
TEST_F(PollerTest, ZeroIntervalPollsWithoutPauseAndAClosedFlagStops) {
  auto poller = make_poller(RemoteActionsConfig{true, 0, 30, {}});
  auto [sender, receiver] = ShutdownFlag::create();
  LogCapture capture;
  std::thread runner([&, receiver = receiver] { poller->run(receiver); });
  // Three polls prove the loop went on without pausing.
  ASSERT_TRUE(backend.wait_for_command_requests(3, 5s));
  { auto dropped = std::move(sender); }  // the sending side goes without setting the flag
  // join returns only if run() noticed the closed flag.
  runner.join();
  const auto lines = capture.take();
  EXPECT_TRUE(lines_in_order(lines, {kPoller + "Command poller shutting down..."}));
}

// A stop in the middle of a batch ends it: no further command starts and no further
// request goes out, and the poller logs its last line at once. The commands not started
// stay unacknowledged, for the backend to offer again. The stop comes with the first
// command's final report (which is answered), or while the second command's
// acknowledgement waits for its answer (given up long before the request's 30 s limit):
// that command is neither reported executing nor run, be it a restart.
TEST_F(PollerTest, AStopEndsTheBatchAndTheRequestUnderWay) {
  // Each case starts its ids at a different base, so the replay check never drops commands from
  // the earlier cases.
  const struct {
    const char* name;
    int first;  // the batch's first command; 50 commands from there
    bool hold_second_ack;
    const char* second_type;
  } cases[] = {{"with the first command's final report", 100, false, "health_check"},
               {"during the second command's acknowledgement", 200, true, "health_check"},
               {"during the acknowledgement of a restart", 300, true, "restart"}};
  const std::string healthy = completed("Agent healthy - version: 0.1.131, uptime: 300s");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = ShutdownFlag::create();
    // The stop token from the same flag lets the poller see the stop inside a batch and inside a
    // request, not only between polls.
    auto poller = make_poller(RemoteActionsConfig{true, 0, 30, {}}, receiver.stop_token());
    std::vector<FakeCommand> batch;
    for (int n = c.first; n < c.first + 50; ++n) {
      batch.push_back(command(n, n == c.first + 1 ? c.second_type : "health_check"));
    }
    backend.queue_poll(batch);
    // The first acknowledgement gets an ordinary answer, and the second is held with no answer, so
    // the stop arrives while that request is in flight.
    if (c.hold_second_ack) {
      backend.queue_ack_answer(200, "");
      backend.queue_ack_held();
    }
    const std::string stop_at = c.hold_second_ack ? ack(c.first + 1) : status(c.first, healthy);
    // The callback sets the flag when the chosen request reaches the backend. It captures stop_at
    // by value and the sender by pointer.
    backend.on_request([&, stop_at, send = &sender](const testkit::RecordedRequest& r) {
      if (summary({r}).front() == stop_at) send->send();
    });
    const auto before = backend.requests().size();
    LogCapture capture;
    auto run = std::async(std::launch::async, [&, receiver = receiver] { poller->run(receiver); });
    // Ten seconds is far below the request's 30 s limit, so finishing in time shows the held
    // request was given up on the stop.
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << "the poller goes on after the stop";
    // Clears the callback before this loop pass's sender goes out of scope, so a late request
    // cannot reach a dead pointer.
    backend.on_request({});

    // The first command runs in full. The held case adds only the second command's acknowledgement
    // and nothing after it.
    std::vector<std::string> expected{kPoll, ack(c.first), status(c.first, kExecuting), status(c.first, healthy)};
    if (c.hold_second_ack) expected.push_back(ack(c.first + 1));
    EXPECT_EQ(summary(backend.requests(), before), expected);
    const auto lines = capture.take();
    EXPECT_EQ(count_containing(lines, "Processing command: " + id_of(c.first + 2)), 0u);
    EXPECT_EQ(count_containing(lines, "executing status"), 0u) << "an executing report was tried";
    EXPECT_EQ(count_containing(lines, "Command " + id_of(c.first + 1) + " completed"), 0u) << "run after the stop";
    // A restart started here would be pending still, or would have ended in the probe's exit
    // (which comes before it stops being pending).
    EXPECT_FALSE(poller->restart_pending() || exit_probe.wait_exit(0ms)) << "a restart was started";
    EXPECT_TRUE(lines_in_order(lines, {kPoller + "Command " + id_of(c.first) +
                                           " completed with status Completed: Agent healthy - version: 0.1.131, "
                                           "uptime: 300s",
                                       kPoller + "Command poller shutting down..."}));
  }
}

// start_command_poller returns a handle even when remote actions are disabled. In that case no
// thread runs, and waiting ends at once.
TEST(StartCommandPoller, StartsOnlyWhenEnabled) {
  FakeCommandBackend backend(kApiKey);
  Config config;
  config.backend_url = backend.url() + "/api/v1/metrics";
  config.api_key = kApiKey;
  config.remote_actions.enabled = false;
  auto [sender, receiver] = ShutdownFlag::create();
  LogCapture capture;
  // The disabled start sends no request, which the single poll counted later confirms.
  const auto disabled = start_command_poller(config, receiver);
  ASSERT_TRUE(disabled);
  EXPECT_TRUE(disabled->wait_for_end(0ms)) << "no poller: nothing to wait for";

  config.remote_actions.enabled = true;
  config.remote_actions.poll_interval_seconds = 3600;
  // The enabled poller shares the same receiver as the disabled call and runs detached, so its end
  // is observed only through wait_for_end.
  const auto enabled = start_command_poller(config, receiver);
  ASSERT_TRUE(enabled);
  // One poll at once from the enabled poller; none from the disabled one.
  ASSERT_TRUE(backend.wait_for_command_requests(1, 5s));
  EXPECT_EQ(backend.command_requests().size(), 1u);
  // The poller is still waiting out its 3600 s interval, so it has not ended.
  EXPECT_FALSE(enabled->wait_for_end(0ms));
  // The detached poller leaves its wait on the flag; once it has ended, its last line is logged.
  sender.send();
  // After the flag is sent, the poller must end within 5 s and then log its shutdown line.
  ASSERT_TRUE(enabled->wait_for_end(5s));
  EXPECT_TRUE(lines_in_order(capture.take(), {kPoller + "Command poller shutting down..."}));
}

}  // namespace
}  // namespace moxtrellan::commands
