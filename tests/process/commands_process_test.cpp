// The agent binary with remote actions enabled, against the fake command backend.
#include <csignal>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testkit/agent_process.hpp"
#include "testkit/fake_command_backend.hpp"

namespace moxtrellan::testkit {
namespace {

using namespace std::chrono_literals;

// For what only a fault keeps away: start-up, requests and exits take seconds on a busy
// machine.
constexpr auto kWait = 60s;
// The same key builds the fake backend and is written as the agent's api_key, so the agent's
// requests match what the backend expects.
const char* const kApiKey = "process-test-key";
// Written as the server_id of every command that command() builds.
const char* const kServer = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// A temporary directory and a fake command backend kept together: a test queues polls on the
// backend, then starts an AgentProcess with options(), whose configuration points at this backend.
struct AgentWithBackend {
  TempDir dir;
  FakeCommandBackend backend{kApiKey};

  // With `log_file`, the log goes to that file (and its date suffix) only.
  AgentOptions options(std::uint64_t poll_interval, const std::string& level = "info",
                       const std::string& log_file = "") const {
    // Without a file line, the log goes to stdout, where the tests read it through agent.out().
    const std::string file_line = log_file.empty() ? "" : fmt::format("file = \"{}\"\n", log_file);
    // An hour between metric cycles keeps collection out of tests that last far less; the age
    // limit of 30 minutes admits commands from command(), issued a minute earlier.
    const auto config = dir.write("config.toml", fmt::format(R"(backend_url = "{}/api/v1/metrics"
api_key = "{}"
interval_seconds = 3600

[logging]
level = "{}"
{}

[remote_actions]
enabled = true
poll_interval_seconds = {}
max_command_age_minutes = 30
)",
                                                                 backend.url(), kApiKey, level, file_line,
                                                                 poll_interval));
    // HOME inside the temporary directory keeps anything the agent puts under its home there.
    // NO_COLOR keeps the log lines plain, so the tests can match them as exact text.
    AgentOptions o;
    o.args = {config.string()};
    o.cwd = dir.path();
    o.env["HOME"] = (dir.path() / "home").string();
    o.env["NO_COLOR"] = "1";
    return o;
  }

  // Issued a minute ago and expiring in an hour, so the command is neither older than the
  // configuration's 30 minutes nor expired.
  static FakeCommand command(std::string id, std::string type) {
    const auto now = std::chrono::system_clock::now();
    FakeCommand c;
    c.id = std::move(id);
    c.server_id = kServer;
    c.command_type = std::move(type);
    c.payload = {{"reason", "test"}};
    c.issued_at = rfc3339_seconds(now - 1min);
    c.expires_at = rfc3339_seconds(now + 1h);
    return c;
  }

  // Each request becomes "method target body"; a request without a body keeps the trailing space,
  // as in "GET /api/v1/commands ".
  std::vector<std::string> command_targets() const {
    std::vector<std::string> out;
    for (const auto& r : backend.command_requests()) out.push_back(r.method + " " + r.target + " " + r.body);
    return out;
  }
};

// With a poll interval of an hour, the only poll is the first one, so the agent exits because of
// the restart command and not because of a signal.
TEST(CommandsProcess, RestartExitsZeroAfterItsFinalReport) {
  AgentWithBackend env;
  const std::string id = "5f0c7e2a-1b3d-4c5e-8f90-a1b2c3d4e5f6";
  env.backend.queue_poll({AgentWithBackend::command(id, "restart")});
  AgentProcess agent(env.options(3600));
  // Empty when the process has not exited within kWait.
  const auto exit_status = agent.wait_exit(kWait);
  ASSERT_TRUE(exit_status) << agent.out() << agent.err();
  EXPECT_EQ(*exit_status, 0) << agent.out() << agent.err();

  // Poll, acknowledgement, then both status reports: the completed report must go out before the
  // process ends.
  const std::string base = "/api/v1/commands/" + id;
  EXPECT_EQ(env.command_targets(),
            (std::vector<std::string>{
                "GET /api/v1/commands ",
                "POST " + base + "/ack ",
                "POST " + base + R"(/status {"status":"executing","message":null})",
                "POST " + base +
                    R"(/status {"status":"completed","message":"Restart initiated, agent will restart via systemd"})",
            }));
  const auto out = agent.out();
  const auto completed = out.find("Command " + id + " completed with status Completed");
  const auto restarting = out.find("Initiating agent restart...");
  ASSERT_NE(completed, std::string::npos) << out;
  ASSERT_NE(restarting, std::string::npos) << out;
  // The completion is logged before the restart begins, so the final report is not cut off by the
  // exit.
  EXPECT_LT(completed, restarting);
  // At least a second between receiving the command and ending the process.
  const auto requests = env.backend.command_requests();
  // Measured after the exit, from the arrival of the first request, which is the poll.
  EXPECT_GE(std::chrono::steady_clock::now() - requests.front().arrived, 1s);
}

// The log file gets a date suffix, so every file in the directory is read and joined.
TEST(CommandsProcess, RestartFlushesTheLogFileBeforeExiting) {
  AgentWithBackend env;
  const std::string id = "5f0c7e2a-1b3d-4c5e-8f90-a1b2c3d4e5f8";
  env.backend.queue_poll({AgentWithBackend::command(id, "restart")});
  const auto log_dir = env.dir.path() / "logs";
  AgentProcess agent(env.options(3600, "info", (log_dir / "agent.log").string()));
  const auto exit_status = agent.wait_exit(kWait);
  ASSERT_TRUE(exit_status);
  EXPECT_EQ(*exit_status, 0) << agent.err();
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) log += read_file(entry.path());
  EXPECT_NE(log.find("Command " + id + " completed with status Completed"), std::string::npos) << log;
  EXPECT_NE(log.find("Initiating agent restart..."), std::string::npos) << log;
}

TEST(CommandsProcess, HealthCheckReportsVersionAndUptime) {
  AgentWithBackend env;
  const std::string id = "5f0c7e2a-1b3d-4c5e-8f90-a1b2c3d4e5f7";
  env.backend.queue_poll({AgentWithBackend::command(id, "health_check")});
  AgentProcess agent(env.options(3600));
  // Poll, ack, executing and completed: the four requests of one handled command.
  ASSERT_TRUE(env.backend.wait_for_command_requests(4, kWait)) << agent.out();
  // The poller starts before the run's signal handlers are in.
  ASSERT_TRUE(agent.wait_for_stdout("Starting metric collection (modular mode)...", kWait)) << agent.out();
  agent.signal(SIGTERM);
  const auto exit_status = agent.wait_exit(kWait);
  ASSERT_TRUE(exit_status);
  EXPECT_EQ(*exit_status, 0);

  const auto requests = env.backend.command_requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].target, "/api/v1/commands/" + id + "/status");
  static const std::regex report(
      R"(\{"status":"completed","message":"Agent healthy - version: 0\.1\.131, uptime: (\d+)s"\})");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(requests[3].body, match, report)) << requests[3].body;
  // Uptime is counted from process start, so a run inside this test stays far below a minute.
  EXPECT_LT(std::stoull(match[1].str()), 60u);  // a young process
}

TEST(CommandsProcess, SigtermDuringThePollWaitStopsThePoller) {
  AgentWithBackend env;
  // Debug level is needed because the empty-poll line waited for below is logged at that level.
  AgentProcess agent(env.options(3600, "debug"));
  ASSERT_TRUE(agent.wait_for_stdout("No pending commands", kWait)) << agent.out() << agent.err();
  // The poller starts before the run's signal handlers are in.
  ASSERT_TRUE(agent.wait_for_stdout("Starting metric collection (modular mode)...", kWait)) << agent.out();
  EXPECT_NE(agent.out().find("Command poller started (interval: 3600s, url: " + env.backend.commands_url() + ")"),
            std::string::npos);
  agent.signal(SIGTERM);
  EXPECT_TRUE(agent.wait_for_stdout("Command poller shutting down...", kWait)) << agent.out();
  const auto exit_status = agent.wait_exit(kWait);
  ASSERT_TRUE(exit_status);
  EXPECT_EQ(*exit_status, 0);
  // The hour-long interval means the stop came during the wait after the first poll, and no second
  // poll started.
  EXPECT_EQ(env.backend.command_requests().size(), 1u);
}

// SIGTERM in the middle of a batch, while the backend holds the first command's
// acknowledgement: the request is given up, no further command or request starts, and the
// poller logs its last line before the agent ends.
TEST(CommandsProcess, SigtermDuringABatchEndsIt) {
  AgentWithBackend env;
  // A one-second interval, so the batch queued below is fetched soon after the run begins.
  AgentProcess agent(env.options(1));
  ASSERT_TRUE(agent.wait_for_stdout("Starting metric collection (modular mode)...", kWait)) << agent.out();
  std::vector<FakeCommand> batch;
  for (int n = 0; n < 500; ++n) {
    // Ids follow the pattern with n zero-padded to twelve digits, for example n = 7 gives
    // 00000000-0000-4000-8000-000000000007.
    batch.push_back(AgentWithBackend::command(fmt::format("00000000-0000-4000-8000-{:012d}", n), "health_check"));
  }
  // The backend holds the next acknowledgement without answering, so the signal lands while the
  // first command's ack is under way.
  env.backend.queue_ack_held();
  env.backend.on_request([&](const RecordedRequest& request) {
    if (request.target.ends_with("/ack")) agent.signal(SIGTERM);
  });
  env.backend.queue_poll(batch);
  ASSERT_EQ(agent.wait_exit(kWait), 0) << agent.out();
  // Cleared once the process has ended, because the callback holds a reference to agent.
  env.backend.on_request({});

  const auto targets = env.command_targets();
  ASSERT_FALSE(targets.empty());
  // The held ack is the last request: no status report follows it and no other command starts.
  EXPECT_EQ(targets.back(), "POST /api/v1/commands/" + batch.front().id + "/ack ") << "requests after the stop";
  const auto out = agent.out();
  EXPECT_EQ(out.find("Processing command: " + batch[1].id), std::string::npos) << out;
  EXPECT_NE(out.find("INFO moxtrellan_agent::commands::poller: Command poller shutting down...\n"), std::string::npos)
      << out;
}

TEST(CommandsProcess, UrlPasswordIsHiddenInEveryLogLineButUsedByTheRequests) {
  AgentWithBackend env;
  // Only the host and port remain, so the password can be put into the URL and the expected hidden
  // form can be built.
  const std::string address = env.backend.url().substr(std::string("http://").size());
  const std::string hidden = "http://agent:***@" + address;
  auto options = env.options(3600, "debug");
  const auto config = env.dir.write("config.toml", fmt::format(R"(backend_url = "http://agent:s3cret@{}/api/v1/metrics"
api_key = "{}"
interval_seconds = 3600

[logging]
level = "debug"

[remote_actions]
poll_interval_seconds = 3600
)",
                                                               address, kApiKey));
  options.args = {config.string()};
  AgentProcess agent(options);
  ASSERT_TRUE(agent.wait_for_stdout("No pending commands", kWait)) << agent.out() << agent.err();
  ASSERT_TRUE(env.backend.wait_for_target_suffix("/api/v1/metrics", kWait)) << agent.out();
  ASSERT_TRUE(agent.wait_for_stdout("Starting metric collection (modular mode)...", kWait)) << agent.out();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(kWait), 0);

  const auto out = agent.out();
  for (const std::string& line : {
           "INFO moxtrellan_agent: Backend URL: " + hidden + "/api/v1/metrics\n",
           "INFO moxtrellan_agent::commands::poller: Command poller started (interval: 3600s, url: " + hidden +
               "/api/v1/commands)\n",
           "DEBUG moxtrellan_agent::commands::poller: Polling for commands at: " + hidden + "/api/v1/commands\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  }
  // The password appears nowhere in the output, including lines at debug level.
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  // Every request, for metrics and for commands, still carries the password that the log hides.
  for (const auto& request : env.backend.requests()) {
    ASSERT_NE(request.header("Authorization"), nullptr) << request.target;
    EXPECT_EQ(*request.header("Authorization"), "Basic YWdlbnQ6czNjcmV0");  // agent:s3cret
  }
}

}  // namespace
}  // namespace moxtrellan::testkit
