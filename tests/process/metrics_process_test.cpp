// The normal run end to end: the agent posts its documents to a loopback backend.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "process/seams/seams.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/fake_http_server.hpp"
#include "testkit/paths.hpp"

namespace moxtrellan::testkit {
namespace {

using namespace std::chrono_literals;
// For what only a fault keeps away: start-up, documents and exits take seconds on a busy
// machine.
constexpr auto kWait = 60s;
// Logged once the run's signal handlers are in: a signal before it ends the process.
constexpr const char* kRunning = "Starting metric collection (modular mode)...";

// `extra` is appended after the remote_actions table: top-level keys go in `top`.
std::string config_for(const FakeHttpServer& backend, const std::string& extra, const std::string& top = "") {
  return "backend_url = \"" + backend.url() + "/api/v1/metrics\"\napi_key = \"k-123\"\ninterval_seconds = 1\n" +
         top + "[remote_actions]\nenabled = false\n" + extra;
}

std::vector<std::string> top_level_keys(const std::string& body) {
  // Key order as written: scan the top-level object's member names.
  std::vector<std::string> keys;
  int depth = 0;
  bool in_string = false;
  std::string current;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (c == '\\') {
        current += body[++i];
      } else if (c == '"') {
        in_string = false;
        if (depth == 1 && i + 1 < body.size() && body[i + 1] == ':') keys.push_back(current);
      } else {
        current += c;
      }
    } else if (c == '"') {
      in_string = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

TEST(MetricsRun, SystemDocumentReachesTheBackendEveryInterval) {
  FakeHttpServer backend;
  TempDir dir;
  const auto config = dir.write("c.toml", config_for(backend, ""));
  AgentProcess agent(agent_in(dir, config));
  ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
  ASSERT_TRUE(backend.wait_for_requests(2, kWait)) << agent.out();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(kWait), 0);

  const auto requests = backend.requests();
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/metrics");
  EXPECT_EQ(*r.header("X-API-Key"), "k-123");
  EXPECT_EQ(top_level_keys(r.body), (std::vector<std::string>{"agent", "timestamp", "system"}));
  const auto doc = nlohmann::json::parse(r.body);
  EXPECT_EQ(doc["agent"]["agent_version"], "0.1.131");
  EXPECT_EQ(doc["agent"]["detected_services"].size(), 11u);
  EXPECT_TRUE(doc["system"].is_object());
  EXPECT_GE(requests[1].arrived - requests[0].arrived, 1s) << "the interval follows each send";

  const auto out = agent.out();
  EXPECT_NE(out.find("INFO moxtrellan_agent::commands::poller: Command poller disabled by configuration\n"),
            std::string::npos);
  EXPECT_NE(out.find("INFO moxtrellan_agent: Starting metric collection (modular mode)...\n"), std::string::npos);
  EXPECT_NE(out.find("INFO moxtrellan_agent::sender: Metrics sent successfully\n"), std::string::npos);
  EXPECT_NE(out.find("INFO moxtrellan_agent: Shutdown signal received, stopping...\n"), std::string::npos);
  EXPECT_EQ(out.find("k-123"), std::string::npos) << "the API key is never logged";
}

TEST(MetricsRun, NoActiveCollectorSendsNullSystemAndNoPlugins) {
  FakeHttpServer backend;
  TempDir dir;
  const auto config = dir.write("c.toml", config_for(backend, "[collectors.mongodb]\n", "hostname_override = \"edge-7\"\n"));
  AgentProcess agent(agent_in(dir, config));
  ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
  ASSERT_TRUE(backend.wait_for_requests(1, kWait)) << agent.out();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(kWait), 0);
  const auto body = backend.requests()[0].body;
  EXPECT_EQ(top_level_keys(body), (std::vector<std::string>{"agent", "timestamp", "system"}));
  EXPECT_NE(body.find("\"system\":null}"), std::string::npos) << body;
  EXPECT_EQ(body.rfind("{\"agent\":{\"hostname\":\"edge-7\",\"agent_version\":\"0.1.131\",", 0), 0u) << body;
  EXPECT_NE(agent.out().find("Active collectors: 0\n"), std::string::npos);
}

TEST(MetricsRun, AuthenticationFailureIsLoggedAndTheLoopGoesOn) {
  FakeHttpServer backend;
  backend.set_handler([](const auto&) { return FakeResponse::text(401, ""); });
  TempDir dir;
  const auto config = dir.write("c.toml", config_for(backend, ""));
  AgentProcess agent(agent_in(dir, config));
  ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
  ASSERT_TRUE(backend.wait_for_requests(2, kWait)) << agent.out();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(kWait), 0);
  const auto out = agent.out();
  EXPECT_NE(out.find("ERROR moxtrellan_agent::sender: Authentication failed - check API key\n"), std::string::npos);
  EXPECT_NE(out.find("ERROR moxtrellan_agent: Authentication failed. Please check your API key.\n"),
            std::string::npos);
  EXPECT_EQ(out.find("Retrying"), std::string::npos);
}

void expect_in_order(const std::string& out, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << out;
  }
}

// A stop is not held up by the delivery: no attempt and no retry wait starts after it.
TEST(MetricsRun, SignalDuringADeliveryEndsItWithoutFurtherAttempts) {
  FakeHttpServer backend;
  backend.set_handler([](const auto&) { return FakeResponse::text(500, "down"); });
  TempDir dir;
  const auto config = dir.write("c.toml", config_for(backend, ""));
  AgentProcess agent(agent_in(dir, config));
  ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
  ASSERT_TRUE(backend.wait_for_requests(1, kWait)) << agent.out();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(kWait), 0) << agent.out();
  EXPECT_EQ(backend.request_count(), 1u) << "no attempt after the signal";
  const auto out = agent.out();
  expect_in_order(out, {
                           "WARN moxtrellan_agent::sender: Server returned error 500 Internal Server Error: down\n",
                           "ERROR moxtrellan_agent: Failed to send metrics after retries: Server error 500: down\n",
                           "INFO moxtrellan_agent: Shutdown signal received, stopping...\n",
                       });
  EXPECT_EQ(out.find("attempt 2/3"), std::string::npos);
}

TEST(MetricsRun, SignalDuringAnAttemptToAHangingBackendStopsWithinTheAttemptLimit) {
  FakeHttpServer backend;
  backend.set_handler([](const auto&) {
    auto never = FakeResponse::text(200, "");
    never.delay = 1h;
    return never;
  });
  TempDir dir;
  const auto config = dir.write("c.toml", config_for(backend, ""));
  auto options = agent_in(dir, config);
  options.binary = seams_agent_binary();
  AgentProcess agent(options);
  ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
  ASSERT_TRUE(backend.wait_for_requests(1, kWait)) << agent.out();
  agent.signal(SIGTERM);
  // Well past the short limit, well short of the agent's own 30 s.
  ASSERT_EQ(agent.wait_exit(5 * kShortDeliveryLimit), 0) << agent.out();
  EXPECT_EQ(backend.request_count(), 1u);
  const auto out = agent.out();
  expect_in_order(out, {
                           "ERROR moxtrellan_agent: Failed to send metrics after retries: Network error: Timeout was "
                           "reached",
                           "INFO moxtrellan_agent: Shutdown signal received, stopping...\n",
                       });
  EXPECT_EQ(out.find("Retrying"), std::string::npos) << out;
}

// A backend whose success answers never finish their bodies: each send gives the rest up
// after about a second, so documents keep their period and a stop is not held up.
TEST(MetricsRun, SuccessBodyThatStallsHoldsNeitherTheCycleNorTheStop) {
  FakeHttpServer backend;
  backend.set_handler(
      [](const auto&) { return FakeResponse::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"); });
  TempDir dir;
  const auto config = dir.write("c.toml", config_for(backend, ""));
  AgentProcess agent(agent_in(dir, config));
  ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
  // Held to the attempt limit (30 s), a send would fail and the same document would come again.
  ASSERT_TRUE(backend.wait_for_requests(3, kWait)) << agent.out();
  const auto requests = backend.requests();
  EXPECT_NE(requests[0].body, requests[1].body) << "a second attempt, not the next cycle's document";
  EXPECT_NE(requests[1].body, requests[2].body) << "a second attempt, not the next cycle's document";
  ASSERT_TRUE(backend.wait_for_requests(requests.size() + 1, kWait)) << agent.out();  // stopped during a send
  agent.signal(SIGTERM);
  // Far from the attempt limit that a stalled body would hold the stop for.
  ASSERT_EQ(agent.wait_exit(10s), 0) << agent.out();
  EXPECT_NE(agent.out().find("INFO moxtrellan_agent::sender: Metrics sent successfully\n"), std::string::npos);
}

// Standard error that cannot be written changes no exit status: the demo's output into a
// pipe that is closed early (standard error in it too) ends with 101, a configuration
// error with standard error closed or read-only with 1.
TEST(MetricsRun, ExitStatusHoldsWhateverStandardErrorIs) {
  struct Case {
    std::string redirections;  // of the agent
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"2>/dev/null | head -n 3 >/dev/null", "", 101},
      {"2>&1 | head -n 3 >/dev/null", "", 101},
      {"2>&-", "missing.toml", 1},
      {"2</dev/null", "missing.toml", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The bound only ends a run that goes on for good.
    const auto script = dir.write("run.sh", "cd \"$1\" && HOME=\"$1\" NO_COLOR=1 timeout 120 \"$2\" " + c.args + " " +
                                                c.redirections + "; exit ${PIPESTATUS[0]}\n");
    const std::string command = "bash '" + script.string() + "' '" + dir.path().string() + "' '" + agent_binary() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.redirections;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.redirections;
  }
}

}  // namespace
}  // namespace moxtrellan::testkit
