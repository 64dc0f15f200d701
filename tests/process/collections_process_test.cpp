// Collections that stall or never end, in the agent as a process: a stop does not wait for
// them, and a list or a reply without end does not hold the cycle for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/docker/fake_docker_api.hpp"
#include "collector/k3s/fake_kubernetes_api.hpp"
#include "collector/redis/fake_redis_server.hpp"
#include "collector/redis/large_info.hpp"
#include "process/seams/seams.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/fake_http_server.hpp"
#include "testkit/paths.hpp"

namespace moxtrellan::testkit {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
// For what only a fault keeps away: start-up, requests and documents take seconds on a
// busy machine.
constexpr auto kWait = 60s;
// Logged once the run's signal handlers are in: a signal before it ends the process.
constexpr const char* kRunning = "Starting metric collection (modular mode)...";

// The seams agent in `dir`, sending to `backend` every second with the collectors of `collectors`.
AgentOptions agent_options(const TempDir& dir, const FakeHttpServer& backend, const std::string& collectors) {
  const auto config = dir.write("c.toml", "backend_url = \"" + backend.url() +
                                              "/api/v1/metrics\"\napi_key = \"k\"\ninterval_seconds = 1\n"
                                              "[remote_actions]\nenabled = false\n" +
                                              collectors);
  AgentOptions o = agent_in(dir, config);
  o.binary = seams_agent_binary();
  return o;
}

std::size_t count_holding(const std::vector<std::string>& targets, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(targets.begin(), targets.end(), [&](const auto& t) { return t.find(part) != std::string::npos; }));
}

// A stop during a collection abandons the request under way: the agent stops within a
// second or so, whatever the engine's time limit, and that cycle's document is not sent.
TEST(CollectionsProcess, StopDuringACollectionAbandonsItAndDropsTheDocument) {
  TempDir dir;
  dir.write(kDockerProbeFile, "");
  FakeDockerEngine engine((dir.path() / "docker.sock").string());
  for (const char* name : {"web", "db"}) {
    FakeContainer container;
    container.id = docker_id(name);
    container.names = {std::string("/") + name};
    container.stats_response = FakeResponse::json(200, "{}");
    container.stats_response->delay = 1h;
    engine.add_container(std::move(container));
  }
  FakeHttpServer backend;
  AgentProcess agent(agent_options(
      dir, backend, "[collectors.docker.settings]\nsocket = \"unix://" + (dir.path() / "docker.sock").string() + "\"\n"));
  const auto stats_asked = [&] { return count_holding(engine.targets(), "/stats?"); };
  ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
  ASSERT_TRUE(engine.server().wait_for_requests(4, kWait)) << agent.out();  // ping, ping, list, first stats
  ASSERT_EQ(stats_asked(), 1u) << agent.out();

  agent.signal(SIGTERM);
  // Far from the engine client's time limit (120 s) that the request would otherwise run to.
  ASSERT_EQ(agent.wait_exit(20s), 0) << agent.out();
  EXPECT_EQ(stats_asked(), 1u) << "no request starts after the stop";
  EXPECT_EQ(backend.request_count(), 0u) << "the abandoned cycle's document is not sent";
  const auto out = agent.out();
  EXPECT_NE(out.find("WARN moxtrellan_agent::collector::docker: Failed to get stats for container web: Collection "
                     "error: Failed to get container stats: abandoned: the agent is stopping\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("WARN moxtrellan_agent::collector::registry: Collection failed for 'docker': Collection error: "
                     "abandoned: the agent is stopping\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("INFO moxtrellan_agent: Shutdown signal received, stopping...\n"), std::string::npos);
}

// A child program of a collection that hangs (a stub on PATH, once told to): a stop kills
// it and starts no further one, so the agent ends at once rather than after the programs'
// time limits (`which` and `systemctl` 5 s each, some twenty a collection; `nginx -T` 10 s,
// then the same through sudo).
TEST(CollectionsProcess, StopKillsAHangingChildProgramOfTheCollection) {
  struct Case {
    std::string program;     // the stub
    std::string until_told;  // what the stub does until it is told to hang (shell)
    std::string collector;   // the collector that runs it
    std::string collectors;  // the configuration's collectors; "{status}" is the status page's URL
  };
  const Case cases[] = {
      {"which", "exit 1\n", "system", ""},
      {"nginx", "echo 'server { server_name example.com; }'\n", "nginx",
       "[collectors.nginx.settings]\nstatus_url = \"{status}\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    const auto hang = dir.path() / "hang";
    const auto hanging = dir.path() / "hanging";
    dir.write_executable("bin/" + c.program, "#!/bin/sh\nif [ -e '" + hang.string() + "' ]; then\n  : > '" +
                                                 hanging.string() + "'\n  exec sleep 120\nfi\n" + c.until_told);
    FakeHttpServer status_page;
    status_page.set_handler([](const RecordedRequest&) {
      return FakeResponse::text(200, "Active connections: 1 \nserver accepts handled requests\n 1 1 1 \n"
                                     "Reading: 0 Writing: 1 Waiting: 0 \n");
    });
    std::string collectors = c.collectors;
    if (const auto at = collectors.find("{status}"); at != std::string::npos) {
      collectors.replace(at, std::string("{status}").size(), status_page.url() + "/nginx_status");
    }
    FakeHttpServer backend;
    auto options = agent_options(dir, backend, collectors);
    const char* path = std::getenv("PATH");
    options.env["PATH"] = (dir.path() / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    AgentProcess agent(options);
    // Told to hang only once the run is under way, its signal handlers in place: start-up
    // runs these programs too.
    ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
    dir.write("hang", "");
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(hanging); }, kWait)) << agent.out();

    agent.signal(SIGTERM);
    ASSERT_EQ(agent.wait_exit(5s), 0) << agent.out();
    EXPECT_NE(agent.out().find("WARN moxtrellan_agent::collector::registry: Collection failed for '" + c.collector +
                               "': Collection error: abandoned: the agent is stopping\n"),
              std::string::npos)
        << agent.out();
  }
}

// A Kubernetes API that hands out a new continue token with every page: each collection
// gives the list up, the documents go out without the cluster, and a stop in the middle
// of a list ends the run.
TEST(CollectionsProcess, KubernetesListWithoutEndIsGivenUpEveryCycle) {
  struct Case {
    std::string resource;
    std::size_t per_page;
    std::string error;
  };
  const Case cases[] = {
      {"nodes", 0, "Failed to list nodes: the list did not end within 1000 pages"},
      {"pods", 500, "Failed to list pods: the list holds more than 150000 items"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write(kKubernetesMarkerFile, "");
    FakeKubernetesApi api;
    api.list_without_end(c.resource, small_pod(), c.per_page);
    const auto kubeconfig = dir.write("k3s.yaml", make_kubeconfig(api.url()));
    FakeHttpServer backend;
    AgentProcess agent(
        agent_options(dir, backend, "[collectors.kubernetes.settings]\nkubeconfig = \"" + kubeconfig.string() + "\"\n"));
    ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
    // A list given up at its bound takes tens of seconds on a busy machine (150000 pods
    // read under the sanitizers); one without a bound never ends.
    ASSERT_TRUE(backend.wait_for_requests(2, 180s)) << c.error << "\n" << agent.out();
    for (const auto& request : backend.requests()) {
      const auto document = json::parse(request.body);
      EXPECT_FALSE(document.contains("plugins") && document["plugins"].contains("kubernetes")) << request.body;
    }
    // Stopped early in a list under way, far from its bound: the stop ends it, which the
    // list's time cannot tell (a second here, a minute under the sanitizers).
    const auto asked = api.server().request_count();
    const auto pages_of_a_new_list = [&] {
      const auto targets = api.targets();
      for (auto i = asked; i < targets.size(); ++i) {
        if (targets[i].find("/" + c.resource + "?") != std::string::npos &&
            targets[i].find("continue=") == std::string::npos) {
          return targets.size() - i;
        }
      }
      return std::size_t{0};
    };
    ASSERT_TRUE(wait_until([&] { return pages_of_a_new_list() >= 20; }, kWait)) << agent.out();
    const auto logged_before_stop = agent.out().size();
    agent.signal(SIGTERM);
    ASSERT_EQ(agent.wait_exit(kWait), 0) << c.error << "\n" << agent.out();
    EXPECT_EQ(agent.out().find(c.error, logged_before_stop), std::string::npos) << "the list ran on to its bound";
    EXPECT_NE(agent.out().find("abandoned: the agent is stopping\n", logged_before_stop), std::string::npos)
        << agent.out();
    EXPECT_NE(agent.out().find("WARN moxtrellan_agent::collector::registry: Collection failed for 'kubernetes': "
                               "Collection error: " +
                               c.error + "\n"),
              std::string::npos)
        << agent.out();
  }
}

// A server on the Redis port whose INFO reply cannot be taken: a string of 400 MB, given up at
// the bound, so that each cycle connects again; or 8 MiB of short keyspace lines, or of
// control bytes in the reported texts, refused once read, over the one connection. The
// documents keep coming every cycle with the system collector's values, each small.
TEST(CollectionsProcess, RedisReplyThatCannotBeTakenFailsOnlyThatCollection) {
  const struct {
    const char* name;
    FakeRedisAnswer info;
    std::string error;
    bool connects_again;
  } cases[] = {
      {"past the bound", {.head = "$400000000\r\n", .unit = "x", .total = std::size_t{64} << 20},
       "INFO failed: reply larger than 8 MiB", true},
      {"too many keyspace entries", FakeRedisAnswer::bytes(bulk_string(large_info(LargeInfo::KeyspaceLines))),
       "INFO failed: the reply lists more than 10000 keyspace entries", false},
      {"control bytes in the reported texts", FakeRedisAnswer::bytes(bulk_string(large_info(LargeInfo::ControlBytes))),
       "INFO failed: the value of redis_version is longer than 256 bytes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRedisServer redis([&](std::size_t, const std::vector<std::string>& command) {
      return !command.empty() && command.front() == "INFO" ? c.info : FakeRedisAnswer::bytes("+PONG\r\n");
    });
    TempDir dir;
    FakeHttpServer backend;
    const std::string collectors =
        "[collectors.system]\n[collectors.redis.settings]\nport = " + std::to_string(redis.port()) + "\n";
    AgentProcess agent(agent_options(dir, backend, collectors));
    ASSERT_TRUE(agent.wait_for_stdout(kRunning, kWait)) << agent.out();
    // A cycle held by the reply sends no document at all.
    ASSERT_TRUE(backend.wait_for_requests(3, kWait)) << agent.out();
    agent.signal(SIGTERM);
    ASSERT_EQ(agent.wait_exit(kWait), 0) << agent.out();

    for (const auto& request : backend.requests()) {
      EXPECT_LT(request.body.size(), std::size_t{2} << 20);
      const auto document = json::parse(request.body);
      EXPECT_TRUE(document["system"].contains("cpu")) << request.body;
      EXPECT_FALSE(document.contains("plugins") && document["plugins"].contains("redis")) << request.body;
    }
    if (c.connects_again) {
      EXPECT_GE(redis.connections(), 3u) << "a new connection for each cycle";
    } else {
      EXPECT_EQ(redis.connections(), 1u) << "the connection is kept";
    }
    const auto out = agent.out();
    EXPECT_NE(out.find("WARN moxtrellan_agent::collector::registry: Collection failed for 'redis': Collection error: " +
                       c.error + "\n"),
              std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace moxtrellan::testkit
