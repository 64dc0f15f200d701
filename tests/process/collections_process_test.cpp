// Collections that stall or never end, in the agent as a process: a stop does not wait for
// them, and a list without end does not hold the cycle for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/docker/fake_docker_api.hpp"
#include "collector/k3s/fake_kubernetes_api.hpp"
#include "process/seams/seams.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/fake_http_server.hpp"
#include "testkit/paths.hpp"

namespace moxtrellan::testkit {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
constexpr auto kWait = 20s;

// The seams agent in `dir`, sending to `backend` every second with the collectors of `collectors`.
AgentOptions agent_options(const TempDir& dir, const FakeHttpServer& backend, const std::string& collectors) {
  const auto config = dir.write("c.toml", "backend_url = \"" + backend.url() +
                                              "/api/v1/metrics\"\napi_key = \"k\"\ninterval_seconds = 1\n"
                                              "[remote_actions]\nenabled = false\n" +
                                              collectors);
  AgentOptions o;
  o.binary = seams_agent_binary();
  o.args = {config.string()};
  o.cwd = dir.path();
  o.env["HOME"] = dir.path().string();
  o.env["NO_COLOR"] = "1";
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
  ASSERT_TRUE(engine.server().wait_for_requests(4, kWait)) << agent.out();  // ping, ping, list, first stats
  ASSERT_EQ(stats_asked(), 1u) << agent.out();

  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(5s), 0) << agent.out();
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
    ASSERT_TRUE(backend.wait_for_requests(2, 60s)) << c.error << "\n" << agent.out();
    for (const auto& request : backend.requests()) {
      const auto document = json::parse(request.body);
      EXPECT_FALSE(document.contains("plugins") && document["plugins"].contains("kubernetes")) << request.body;
    }
    // Stopped while a list is under way.
    const auto asked = api.server().request_count();
    ASSERT_TRUE(api.server().wait_for_requests(asked + 20, kWait));
    agent.signal(SIGTERM);
    ASSERT_EQ(agent.wait_exit(5s), 0) << c.error << "\n" << agent.out();
    EXPECT_NE(agent.out().find("WARN moxtrellan_agent::collector::registry: Collection failed for 'kubernetes': "
                               "Collection error: " +
                               c.error + "\n"),
              std::string::npos)
        << agent.out();
  }
}

}  // namespace
}  // namespace moxtrellan::testkit
