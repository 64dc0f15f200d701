// Database servers that close idle connections between cycles, in the agent as a process:
// each cycle replaces the connection it finds closed, and every document carries the
// databases' figures.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "collector/postgres/postgres_server.hpp"
#include "collector/redis/redis_server.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/fake_http_server.hpp"

namespace moxtrellan::testkit {
namespace {

using namespace std::chrono_literals;
// For what only a fault keeps away: start-up, documents and exits take seconds on a busy
// machine.
constexpr auto kWait = 60s;
// Logged once the run's signal handlers are in: a signal before it ends the process.
constexpr const char* kRunning = "Starting metric collection (modular mode)...";

// Redis with `timeout 1` and PostgreSQL with `idle_session_timeout = 1s`: each lets the
// agent's connection go between two cycles 3 s apart.
TEST(DatabaseConnectionsProcess, ConnectionsThatServersLetGoWhileIdleFailNoCycle) {
  if (!RedisServer::program()) GTEST_SKIP() << "redis-server is not installed (apt-get install redis-server)";
  if (!PostgresServer::bin_dir()) GTEST_SKIP() << "PostgreSQL 15 is not installed (/usr/lib/postgresql/15/bin)";
  RedisServer redis({.requirepass = std::nullopt, .tls = false, .idle_timeout = 1});
  ASSERT_TRUE(redis.ready());
  auto postgres = PostgresServer::start();
  ASSERT_TRUE(postgres) << postgres.error();
  ASSERT_TRUE((*postgres)->create_role("agent", "Agent-Pw"));
  ASSERT_TRUE((*postgres)->execute("GRANT pg_monitor TO agent; ALTER ROLE agent SET idle_session_timeout = '1s'"));

  TempDir dir;
  FakeHttpServer backend;
  const auto config = dir.write(
      "c.toml", fmt::format("backend_url = \"{}/api/v1/metrics\"\napi_key = \"k\"\ninterval_seconds = 3\n"
                            "[remote_actions]\nenabled = false\n"
                            "[collectors.redis.settings]\nport = {}\n"
                            "[collectors.postgres.settings]\nhost = \"127.0.0.1\"\nport = {}\nuser = \"agent\"\n"
                            "password = \"Agent-Pw\"\n",
                            backend.url(), redis.port(), (*postgres)->port()));
  AgentProcess agent(agent_in(dir, config));
  ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
  ASSERT_TRUE(backend.wait_for_requests(4, 3 * kWait)) << agent.out();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(kWait), 0) << agent.out();

  const auto requests = backend.requests();
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const auto document = nlohmann::json::parse(requests[i].body);
    ASSERT_TRUE(document.contains("plugins")) << i << ": " << requests[i].body;
    EXPECT_TRUE(document["plugins"].contains("redis")) << i << ": " << requests[i].body;
    EXPECT_TRUE(document["plugins"].contains("postgres")) << i << ": " << requests[i].body;
  }
  const auto out = agent.out();
  EXPECT_EQ(out.find("Collection failed"), std::string::npos) << out;
  // The end is reported in the server's words.
  EXPECT_NE(out.find("ERROR moxtrellan_agent::collector::postgres: PostgreSQL connection error: FATAL: terminating "
                     "connection due to idle-session timeout\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace moxtrellan::testkit
