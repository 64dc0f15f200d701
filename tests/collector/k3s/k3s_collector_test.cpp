/*
 * Runs the K3s collector against FakeKubernetesApi and checks what it returns, requests and logs.
 * The fixture fills the fake with a one-node cluster, three pods, two deployments and three
 * events. It also requires a bearer token, which make() writes into a temporary kubeconfig before
 * building the collector through K3sCollectorFactory. Tests cover the whole document, errors
 * naming the failing list, decode failures logged without the reply text, paging at 500 items with
 * continue tokens, one restart after an expired token, and limits on lists that never end. The
 * rest cover the health check and how settings and construction failures map to config and init
 * errors.
 */
#include "collector/k3s/k3s_collector.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/k3s/fake_kubernetes_api.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/log_capture.hpp"

namespace moxtrellan::collector::k3s {
namespace {

using nlohmann::json;
using testkit::FakeKubernetesApi;
using testkit::make_kubeconfig;
using testkit::TempDir;
namespace log_support = testkit;

// A one-node cluster as the API lists it (trimmed published examples).
const json example_node = json::parse(R"({
  "metadata": {"name": "k3s-server-1", "uid": "0b0f1c2e", "resourceVersion": "48100",
               "creationTimestamp": "2024-04-30T08:00:00Z",
               "labels": {"beta.kubernetes.io/arch": "amd64", "kubernetes.io/hostname": "k3s-server-1",
                          "node-role.kubernetes.io/control-plane": "true", "node-role.kubernetes.io/master": "true",
                          "node.kubernetes.io/instance-type": "k3s"}},
  "spec": {"podCIDR": "10.42.0.0/24", "providerID": "k3s://k3s-server-1"},
  "status": {
    "capacity": {"cpu": "4", "ephemeral-storage": "61255492Ki", "memory": "8148012Ki", "pods": "110"},
    "allocatable": {"cpu": "4", "ephemeral-storage": "59589342986", "memory": "8148012Ki", "pods": "110"},
    "conditions": [
      {"type": "MemoryPressure", "status": "False", "lastHeartbeatTime": "2024-05-01T12:00:00Z",
       "reason": "KubeletHasSufficientMemory", "message": "kubelet has sufficient memory available"},
      {"type": "DiskPressure", "status": "True", "reason": "KubeletHasDiskPressure",
       "message": "kubelet has disk pressure"},
      {"type": "Ready", "status": "True", "reason": "KubeletReady", "message": "kubelet is posting ready status"}],
    "addresses": [{"type": "InternalIP", "address": "10.0.0.11"}, {"type": "Hostname", "address": "k3s-server-1"}],
    "nodeInfo": {"kubeletVersion": "v1.29.4+k3s1", "containerRuntimeVersion": "containerd://1.7.15-k3s1"}}
})");

// coredns sits in kube-system. web has an init container asking for 4 CPUs that the expected
// totals leave out. batch-q8w is Pending, unscheduled and has no container statuses.
const json example_pods = json::parse(R"([
  {"metadata": {"name": "coredns-6799fbcd5-x2x7k", "namespace": "kube-system", "labels": {"k8s-app": "kube-dns"}},
   "spec": {"nodeName": "k3s-server-1", "containers": [{"name": "coredns", "image": "rancher/mirrored-coredns-coredns:1.10.1",
             "resources": {"limits": {"memory": "170Mi"}, "requests": {"cpu": "100m", "memory": "70Mi"}}}]},
   "status": {"phase": "Running", "podIP": "10.42.0.5", "startTime": "2024-04-30T08:01:00Z",
              "containerStatuses": [{"name": "coredns", "ready": true, "restartCount": 1, "image": "x", "imageID": "y"}]}},
  {"metadata": {"name": "web-7d4b9c8f6-abcde", "namespace": "default"},
   "spec": {"nodeName": "k3s-server-1", "initContainers": [{"name": "init", "resources": {"requests": {"cpu": "4"}}}],
            "containers": [{"name": "nginx", "resources": {"requests": {"cpu": "250m", "memory": "64Mi"},
                                                             "limits": {"cpu": "500m", "memory": "128Mi"}}}]},
   "status": {"phase": "Running", "containerStatuses": [{"name": "nginx", "ready": false, "restartCount": 4}]}},
  {"metadata": {"name": "batch-q8w", "namespace": "default"},
   "spec": {"containers": [{"name": "job", "resources": {}}]},
   "status": {"phase": "Pending", "conditions": [{"type": "PodScheduled", "status": "False"}]}}
])");

// coredns is in kube-system; web has 1 of 2 replicas available, so it does not count as available.
const json example_deployments = json::parse(R"([
  {"metadata": {"name": "coredns", "namespace": "kube-system"}, "spec": {"replicas": 1},
   "status": {"replicas": 1, "readyReplicas": 1, "availableReplicas": 1}},
  {"metadata": {"name": "web", "namespace": "default", "generation": 3},
   "spec": {"replicas": 2, "selector": {"matchLabels": {"app": "web"}}, "strategy": {"type": "RollingUpdate"}},
   "status": {"observedGeneration": 3, "replicas": 2, "updatedReplicas": 2, "readyReplicas": 1,
              "availableReplicas": 1, "unavailableReplicas": 1,
              "conditions": [{"type": "Available", "status": "False", "reason": "MinimumReplicasUnavailable"}]}}
])");

// Only BackOff survives the first test: ScalingReplicaSet is Normal and Unhealthy is in
// kube-system.
const json example_events = json::parse(R"([
  {"metadata": {"name": "web-7d4b9c8f6-abcde.17c8a", "namespace": "default"},
   "involvedObject": {"kind": "Pod", "namespace": "default", "name": "web-7d4b9c8f6-abcde", "fieldPath": "spec.containers{nginx}"},
   "reason": "BackOff", "message": "Back-off restarting failed container nginx", "source": {"component": "kubelet"},
   "firstTimestamp": "2024-05-01T11:50:00Z", "lastTimestamp": "2024-05-01T12:00:00Z", "count": 7, "type": "Warning",
   "eventTime": null, "reportingComponent": "kubelet"},
  {"metadata": {"name": "web.17c89", "namespace": "default"},
   "involvedObject": {"kind": "Deployment", "name": "web"}, "reason": "ScalingReplicaSet",
   "message": "Scaled up replica set web-7d4b9c8f6 to 2", "lastTimestamp": "2024-05-01T11:00:00Z", "count": 1,
   "type": "Normal"},
  {"metadata": {"name": "coredns.17c87", "namespace": "kube-system"},
   "involvedObject": {"kind": "Pod", "name": "coredns-6799fbcd5-x2x7k"}, "reason": "Unhealthy",
   "message": "Readiness probe failed", "lastTimestamp": "2024-05-01T12:05:00Z", "type": "Warning"}
])");

// `count` copies of a running pod on the example node, named web-0, web-1, ...
json numbered_pods(int count) {
  // Copies of the web pod, so each adds 250 millicores of requests and 4 restarts to the node and
  // cluster totals.
  json pods = json::array();
  for (int i = 0; i < count; ++i) {
    json pod = example_pods[1];
    pod["metadata"]["name"] = fmt::format("web-{}", i);
    pods.push_back(std::move(pod));
  }
  return pods;
}

// Each test gets a fresh fake and directory, and the token is required before any collector
// exists.
class K3sCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.set_items("namespaces", json::array({{{"metadata", {{"name", "default"}}}}}));
    api_.set_items("nodes", json::array({example_node}));
    api_.set_items("pods", example_pods);
    api_.set_items("deployments", example_deployments);
    api_.set_items("events", example_events);
    api_.require_token(token_);
  }

  // Writes a kubeconfig with the fixture's token and the fake's URL, adds its path to the settings
  // and creates the collector. A failure is recorded and nullptr returned, so callers check the
  // result with ASSERT_TRUE.
  std::unique_ptr<Collector> make(json settings = json::object()) {
    const auto path = dir_.write("k3s.yaml", make_kubeconfig(api_.url(), {"token: " + token_}));
    settings["kubeconfig"] = path.string();
    auto collector = K3sCollectorFactory().create(settings, {});
    EXPECT_TRUE(collector) << collector.error().display();
    return collector ? std::move(*collector) : nullptr;
  }

  const std::string token_ = "K10abc::server:0123456789abcdef";
  TempDir dir_;
  FakeKubernetesApi api_;
};

// With kube-system ignored, the pod, deployment and event lists lose its entries, but the node
// still counts both scheduled pods: 350 millicores is 100 (coredns) plus 250 (web), and 140509184
// bytes is 70Mi plus 64Mi. Allocatable memory of 8148012Ki is 8148012 × 1024 = 8343564288 bytes.
// Ready and the False MemoryPressure are left out of the conditions, roles come from the node-role
// labels, and container counts follow container statuses, so batch-q8w shows 0 of 0.
TEST_F(K3sCollectorTest, CollectsTheClusterDocument) {
  auto collector = make({{"ignore_namespaces", {"kube-system"}}});
  ASSERT_TRUE(collector);
  auto document = collector->collect();
  ASSERT_TRUE(document) << document.error().display();
  const json expected = json::parse(R"({
    "cpu_allocatable_millicores": 4000, "cpu_limits_millicores": 500, "cpu_requests_millicores": 350,
    "deployments": [{"name": "web", "namespace": "default", "replicas_available": 1, "replicas_desired": 2,
                     "replicas_ready": 1, "replicas_unavailable": 1}],
    "deployments_available": 0, "deployments_total": 1,
    "events": [{"count": 7, "event_type": "Warning", "involved_object": "Pod/web-7d4b9c8f6-abcde",
                "last_timestamp": "2024-05-01T12:00:00+00:00", "message": "Back-off restarting failed container nginx",
                "namespace": "default", "reason": "BackOff"}],
    "memory_allocatable_bytes": 8343564288, "memory_limits_bytes": 312475648, "memory_requests_bytes": 140509184,
    "nodes": [{"conditions": [{"condition_type": "DiskPressure", "message": "kubelet has disk pressure", "status": "True"}],
               "cpu_allocatable_millicores": 4000, "cpu_limits_millicores": 500, "cpu_requests_millicores": 350,
               "memory_allocatable_bytes": 8343564288, "memory_limits_bytes": 312475648,
               "memory_requests_bytes": 140509184, "name": "k3s-server-1", "pods_allocatable": 110, "pods_count": 2,
               "roles": ["control-plane", "master"], "status": "Ready"}],
    "nodes_ready": 1, "nodes_total": 1, "pod_restarts_total": 4,
    "pods": [{"containers_ready": 0, "containers_total": 1, "cpu_limits_millicores": 500, "cpu_requests_millicores": 250,
              "memory_limits_bytes": 134217728, "memory_requests_bytes": 67108864, "name": "web-7d4b9c8f6-abcde",
              "namespace": "default", "node": "k3s-server-1", "restart_count": 4, "status": "Running"},
             {"containers_ready": 0, "containers_total": 0, "cpu_limits_millicores": 0, "cpu_requests_millicores": 0,
              "memory_limits_bytes": 0, "memory_requests_bytes": 0, "name": "batch-q8w", "namespace": "default",
              "node": "", "restart_count": 0, "status": "Pending"}],
    "pods_failed": 0, "pods_pending": 1, "pods_running": 1, "pods_total": 2
  })");
  EXPECT_EQ(*document, expected) << document->dump(2);
  // One collection asks for nodes, pods twice, deployments and events, each with limit=500, and
  // never for namespaces.
  EXPECT_EQ(api_.targets(), (std::vector<std::string>{"/api/v1/nodes?limit=500", "/api/v1/pods?limit=500",
                                                      "/api/v1/pods?limit=500", "/apis/apps/v1/deployments?limit=500",
                                                      "/api/v1/events?limit=500"}));
  // Every request is a GET carrying the bearer token.
  for (const auto& request : api_.server().requests()) {
    EXPECT_EQ(request.method, "GET");
    ASSERT_NE(request.header("Authorization"), nullptr);
    EXPECT_EQ(*request.header("Authorization"), "Bearer " + token_);
  }
}

// Each collection is forbidden in turn on a fresh fake with no items and no token. The request
// count shows where collection stops: nodes fail on the 1st request and pods on the 2nd.
// Deployments, coming after the two pod listings, fail on the 4th, and events on the 5th. The
// error text is the step's prefix, the status code and reason, then the Status message.
TEST_F(K3sCollectorTest, EachFailingStepEndsTheCollectionWithItsText) {
  struct Case {
    const char* resource;
    const char* prefix;
    std::size_t requests;
  };
  for (const Case& c : {Case{"nodes", "Failed to list nodes: ", 1}, Case{"pods", "Failed to list pods: ", 2},
                        Case{"deployments", "Failed to list deployments: ", 4}, Case{"events", "Failed to list events: ", 5}}) {
    FakeKubernetesApi api;
    api.forbid(c.resource);
    // The same file in the fixture's directory is rewritten for each case.
    const auto path = dir_.write("forbid.yaml", make_kubeconfig(api.url()));
    auto collector = K3sCollectorFactory().create({{"kubeconfig", path.string()}}, {});
    ASSERT_TRUE(collector);
    auto document = (*collector)->collect();
    ASSERT_FALSE(document) << c.resource;
    EXPECT_EQ(document.error().kind(), CollectorError::Kind::Collection);
    EXPECT_EQ(document.error().message(),
              fmt::format("{}API error 403 Forbidden: {} is forbidden: User \"system:serviceaccount:monitoring:agent\" "
                          "cannot list resource \"{}\" in API group \"{}\" at the cluster scope",
                          c.prefix, c.resource, c.resource, std::string(c.resource) == "deployments" ? "apps" : ""));
    EXPECT_EQ(api.server().request_count(), c.requests) << c.resource;
  }
}

// A name given as a number fails the nodes list with the reader's message, which names the JSON
// path of the bad value.
TEST_F(K3sCollectorTest, ReplyThatDoesNotDecodeFailsAndIsLoggedWithoutItsText) {
  auto collector = make();
  ASSERT_TRUE(collector);
  api_.set_items("nodes", json::array({{{"metadata", {{"name", 42}}}}}));
  log_support::LogCapture capture;
  auto document = collector->collect();
  auto lines = capture.take();
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().message(),
            "Failed to list nodes: error decoding the reply: invalid type: integer `42`, expected a string at "
            "items.0.metadata.name");
  // The exact body the fake sends for one such node, so the logged byte count can be matched.
  const std::string reply = R"({"kind":"NodeList","apiVersion":"v1","metadata":{"resourceVersion":"48213"},)"
                            R"("items":[{"metadata":{"name":42}}]})";
  EXPECT_EQ(log_support::count_containing(
                lines, fmt::format(" WARN moxtrellan_agent::collector::k3s: Failed to decode the reply to GET "
                                   "/api/v1/nodes?limit=500: invalid type: integer `42`, expected a string at "
                                   "items.0.metadata.name (reply of {} bytes)",
                                   reply.size())),
            1u);
  // The log gives the target, the error and the reply size but no part of the reply itself.
  EXPECT_EQ(log_support::count_containing(lines, "NodeList"), 0u);

  // One bad pod among many that carry credentials in their environment.
  api_.set_items("nodes", json::array({example_node}));
  json pods = json::array();
  for (int i = 0; i < 20; ++i) {
    json pod = example_pods[1];
    // Every pod carries a password in its environment, and pod 7 gets a restart count of the wrong
    // type. The error path therefore reads items.7, and neither the message nor the log may hold
    // the secret.
    pod["spec"]["containers"][0]["env"] = {{{"name", "DB_PASSWORD"}, {"value", "s3cr3t-password"}}};
    pods.push_back(pod);
  }
  pods[7]["status"]["containerStatuses"][0]["restartCount"] = "many";
  api_.set_items("pods", pods);
  log_support::LogCapture second;
  document = collector->collect();
  lines = second.take();
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().message(),
            "Failed to list pods: error decoding the reply: invalid type: string \"many\", expected i32 at "
            "items.7.status.containerStatuses.0.restartCount");
  EXPECT_EQ(log_support::count_containing(lines, "Failed to decode the reply to GET /api/v1/pods?limit=500: "), 1u);
  EXPECT_EQ(log_support::count_containing(lines, "s3cr3t"), 0u);

  // A long value quoted by the reader is cut once, to the size of a log line.
  pods[7]["status"]["containerStatuses"][0]["restartCount"] = std::string(3000, 'm');
  api_.set_items("pods", pods);
  document = collector->collect();
  ASSERT_FALSE(document);
  const auto& message = document.error().message();
  EXPECT_TRUE(message.starts_with("Failed to list pods: error decoding the reply: invalid type: string \"mmm"))
      << message;
  EXPECT_TRUE(message.ends_with(" bytes)")) << message;
  EXPECT_LT(message.size(), 1200u);
  EXPECT_EQ(message.find("\u2026"), message.rfind("\u2026"));

  // A reply cut off mid-object fails to decode too.
  api_.set_reply("nodes", testkit::FakeResponse::json(200, "{\"kind\":\"NodeList\""));
  document = collector->collect();
  ASSERT_FALSE(document);
  EXPECT_TRUE(document.error().message().starts_with("Failed to list nodes: error decoding the reply: "));
}

// 1203 pods at 500 per page take three requests per listing (500, 500, 203), and the collector
// lists pods twice per collection, giving six pod targets. Names come back web-0 to web-1202 in
// order, and the node total is 1203 × 250 millicores.
TEST_F(K3sCollectorTest, LargeListsAreAskedForInPagesAndJoinedInOrder) {
  api_.set_items("pods", numbered_pods(1203));
  auto collector = make();
  ASSERT_TRUE(collector);
  auto document = collector->collect();
  ASSERT_TRUE(document) << document.error().display();

  EXPECT_EQ((*document)["pods_total"], 1203);
  ASSERT_EQ((*document)["pods"].size(), 1203u);
  for (int i = 0; i < 1203; ++i) EXPECT_EQ((*document)["pods"][i]["name"], fmt::format("web-{}", i));
  EXPECT_EQ((*document)["nodes"][0]["pods_count"], 1203);
  EXPECT_EQ((*document)["nodes"][0]["cpu_requests_millicores"], 1203 * 250);

  // Each listing of the pods: a first page, then one page per continue token.
  std::vector<std::string> pod_targets;
  for (const auto& target : api_.targets()) {
    if (target.starts_with("/api/v1/pods")) pod_targets.push_back(target);
  }
  ASSERT_EQ(pod_targets.size(), 6u);
  for (const std::size_t first : {0u, 3u}) {
    EXPECT_EQ(pod_targets[first], "/api/v1/pods?limit=500");
    EXPECT_TRUE(pod_targets[first + 1].starts_with("/api/v1/pods?limit=500&continue=")) << pod_targets[first + 1];
    EXPECT_TRUE(pod_targets[first + 2].starts_with("/api/v1/pods?limit=500&continue=")) << pod_targets[first + 2];
  }
}

// With 700 pods the first listing gets 500, then its continue request fails with 410. The
// collector starts again from the first page and gets all 700, and pods_count of 700 shows the
// page from before the restart was not kept.
TEST_F(K3sCollectorTest, AnExpiredContinueTokenStartsTheListAgainOnce) {
  api_.set_items("pods", numbered_pods(700));
  auto collector = make();
  ASSERT_TRUE(collector);

  api_.expire_continue_tokens("pods");
  auto document = collector->collect();
  ASSERT_TRUE(document) << document.error().display();
  EXPECT_EQ((*document)["pods_total"], 700);
  EXPECT_EQ((*document)["pods"][699]["name"], "web-699");
  EXPECT_EQ((*document)["nodes"][0]["pods_count"], 700);  // nothing counted twice

  // Expired again after the new start: the list fails.
  api_.expire_continue_tokens("pods", 2);
  document = collector->collect();
  ASSERT_FALSE(document);
  EXPECT_TRUE(document.error().message().starts_with(
      "Failed to list pods: API error 410 Gone: The provided continue parameter is too old"))
      << document.error().message();
}

// A list that does not end is given up with the collection; the next collection asks again.
TEST(K3sCollector, AListThatDoesNotEndIsGivenUp) {
  // Each case makes one collection endless. Nodes with empty pages stop after 1000 requests. Pods
  // at 500 per page fail on the 301st, when 150500 items pass 150000. A cycle of three tokens
  // fails on the fourth page, which repeats t0. A second round must make exactly as many requests
  // again, so nothing carries over between collections.
  struct Case {
    std::string resource;
    std::size_t per_page;
    std::size_t token_cycle;
    std::string error;
    std::size_t requests;  // of the collection, in one collection
  };
  const Case cases[] = {
      {"nodes", 0, 0, "Failed to list nodes: the list did not end within 1000 pages", 1000},
      {"pods", 500, 0, "Failed to list pods: the list holds more than 150000 items", 301},
      {"pods", 1, 3, "Failed to list pods: the API gave a continue token that this list has already used", 4},
  };
  for (const auto& c : cases) {
    FakeKubernetesApi api;
    api.set_items("nodes", json::array({example_node}));
    api.list_without_end(c.resource, testkit::small_pod(), c.per_page, c.token_cycle);
    TempDir dir;
    const auto path = dir.write("k3s.yaml", make_kubeconfig(api.url()));
    auto collector = K3sCollectorFactory().create({{"kubeconfig", path.string()}}, {});
    ASSERT_TRUE(collector) << collector.error().display();
    for (int round = 1; round <= 2; ++round) {
      const auto document = (*collector)->collect();
      ASSERT_FALSE(document) << c.error;
      EXPECT_EQ(document.error().message(), c.error);
      const auto targets = api.targets();
      const auto asked = std::count_if(targets.begin(), targets.end(), [&](const std::string& target) {
        // Counts only list requests of the endless collection, those with a query.
        return target.starts_with("/api/v1/" + c.resource + "?");
      });
      EXPECT_EQ(static_cast<std::size_t>(asked), c.requests * static_cast<std::size_t>(round)) << c.error;
    }
  }
}

// The health check asks for namespaces with limit=1 and is healthy even when the list is empty.
TEST_F(K3sCollectorTest, HealthCheckListsOneNamespace) {
  auto collector = make();
  ASSERT_TRUE(collector);
  EXPECT_EQ(collector->health_check(), HealthStatus::healthy());
  EXPECT_EQ(api_.targets(), std::vector<std::string>{"/api/v1/namespaces?limit=1"});

  api_.set_items("namespaces", json::array());
  EXPECT_EQ(collector->health_check(), HealthStatus::healthy());

  // Credentials that may list nodes but not namespaces.
  api_.forbid("namespaces");
  // A 403 on namespaces makes it unhealthy with the API error in the message, while collect, which
  // never lists namespaces, still succeeds.
  const auto status = collector->health_check();
  EXPECT_EQ(status.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_TRUE(status.message().starts_with("Cannot reach K3S API: API error 403 Forbidden: namespaces is forbidden"))
      << status.message();
  EXPECT_TRUE(collector->collect());
}

// A wrong token meets the fake's 401; the health text and the collect error carry only the status
// and reason.
TEST_F(K3sCollectorTest, WrongTokenIsUnauthorizedAndNeverShown) {
  const auto path = dir_.write("wrong.yaml", make_kubeconfig(api_.url(), {"token: wrong-secret-token"}));
  auto collector = K3sCollectorFactory().create({{"kubeconfig", path.string()}}, {});
  ASSERT_TRUE(collector);
  const auto status = (*collector)->health_check();
  EXPECT_EQ(status.display(), "Unhealthy: Cannot reach K3S API: API error 401 Unauthorized: Unauthorized");
  auto document = (*collector)->collect();
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().message(), "Failed to list nodes: API error 401 Unauthorized: Unauthorized");
}

// The fake server is destroyed at the end of the block, so only its former URL remains. Creating
// the collector still succeeds and logs the kubeconfig path at DEBUG; the health check then
// reports the failure.
TEST(K3sCollectorSetup, ServerDownStillBuildsTheCollectorAndLogs) {
  TempDir dir;
  std::string url;
  {
    testkit::FakeHttpServer closed;
    url = closed.url();
  }
  const auto path = dir.write("k3s.yaml", make_kubeconfig(url, {"token: t"}));
  log_support::LogCapture capture;
  auto collector = K3sCollectorFactory().create({{"kubeconfig", path.string()}}, {});
  const auto lines = capture.take();
  ASSERT_TRUE(collector) << collector.error().display();
  EXPECT_EQ(log_support::count_containing(
                lines, "DEBUG moxtrellan_agent::collector::k3s: K3S collector initialized with kubeconfig: " + path.string()),
            1u);
  const auto status = (*collector)->health_check();
  EXPECT_EQ(status.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_TRUE(status.message().starts_with("Cannot reach K3S API: ")) << status.message();
  // Metadata is available even though the server cannot be reached.
  EXPECT_EQ((*collector)->metadata().version, "1.0.0");
  EXPECT_EQ((*collector)->metadata().display_name, "K3S/Kubernetes Collector");
  EXPECT_EQ((*collector)->metadata().name, "kubernetes");

  // Shutdown succeeds and logs exactly one line.
  log_support::LogCapture shutdown_capture;
  EXPECT_TRUE((*collector)->shutdown());
  EXPECT_EQ(log_support::count_containing(shutdown_capture.take(), "K3S collector shutting down"), 1u);
}

// Settings that are not an object give the default config, and unknown keys such as "namespace"
// are ignored. A given ignore_namespaces leaves the default kubeconfig path in place.
TEST(K3sFactory, SettingsThatAreNotReadTakeTheDefaults) {
  for (const json& settings : {json(nullptr), json::array(), json::object(), json("text"), json(5), json(true)}) {
    auto config = k3s_config_from_settings(settings);
    ASSERT_TRUE(config) << settings.dump();
    EXPECT_EQ(*config, K3sConfig{}) << settings.dump();
  }
  auto config = k3s_config_from_settings({{"namespace", "x"}});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->kubeconfig, "/etc/rancher/k3s/k3s.yaml");
  EXPECT_TRUE(config->ignore_namespaces.empty());
  config = k3s_config_from_settings({{"ignore_namespaces", {"kube-system"}}});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->kubeconfig, "/etc/rancher/k3s/k3s.yaml");
  EXPECT_EQ(config->ignore_namespaces, std::vector<std::string>{"kube-system"});
}

// A key of the wrong type, or a list holding a non-string, is a config error carrying the reader's
// message.
TEST(K3sFactory, SettingsOfTheWrongKindAreConfigErrors) {
  const std::pair<json, std::string> cases[] = {
      {{{"kubeconfig", 5}}, "Invalid K3S config: invalid type: integer `5`, expected a string"},
      {{{"kubeconfig", nullptr}}, "Invalid K3S config: invalid type: null, expected a string"},
      {{{"ignore_namespaces", "kube-system"}}, "Invalid K3S config: invalid type: string \"kube-system\", expected a sequence"},
      {{{"ignore_namespaces", {"a", 1}}}, "Invalid K3S config: invalid type: integer `1`, expected a string"},
  };
  for (const auto& [settings, message] : cases) {
    auto collector = K3sCollectorFactory().create(settings, {});
    ASSERT_FALSE(collector) << settings.dump();
    EXPECT_EQ(collector.error(), CollectorError::config(message));
  }
}

// Reading the file, building the config and creating the client each fail with an init error
// prefixed by that stage: a missing file, a kubeconfig with no current context, and CA data that
// decodes but holds no PEM certificate.
TEST(K3sFactory, ConstructorFailuresAreInitErrors) {
  TempDir dir;
  auto missing = K3sCollectorFactory().create({{"kubeconfig", "/nonexistent/k3s.yaml"}}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CollectorError::init("Failed to read kubeconfig from /nonexistent/k3s.yaml: No such file "
                                                   "or directory (os error 2)"));

  const auto no_context = dir.write("none.yaml", "apiVersion: v1\nkind: Config\n");
  auto built = K3sCollectorFactory().create({{"kubeconfig", no_context.string()}}, {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), CollectorError::init("Failed to build kube config: the kubeconfig has no current context"));

  const auto bad_pem = dir.write("pem.yaml", make_kubeconfig("https://127.0.0.1:6443", {}, {"certificate-authority-data: " +
                                                                                                 encode_base64("not a pem")}));
  auto client = K3sCollectorFactory().create({{"kubeconfig", bad_pem.string()}}, {});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(),
            CollectorError::init("Failed to create kube client: Invalid CA certificate: no PEM certificate found"));
}

// Availability depends only on whether the factory's path exists: an empty file counts, while a
// missing file or a symlink to a missing file does not, since std::filesystem::exists follows
// links. The default factory checks its fixed path, not any settings.
TEST(K3sFactory, AvailabilityFollowsTheFixedPathNotTheSettings) {
  TempDir dir;
  EXPECT_EQ(K3sCollectorFactory().name(), "kubernetes");
  EXPECT_FALSE(K3sCollectorFactory(dir.path() / "k3s.yaml").is_available());
  const auto file = dir.write("k3s.yaml", "");
  EXPECT_TRUE(K3sCollectorFactory(file).is_available());
  std::filesystem::create_symlink(dir.path() / "gone.yaml", dir.path() / "dangling.yaml");
  EXPECT_FALSE(K3sCollectorFactory(dir.path() / "dangling.yaml").is_available());
  EXPECT_EQ(K3sCollectorFactory().is_available(), std::filesystem::exists("/etc/rancher/k3s/k3s.yaml"));
}

}  // namespace
}  // namespace moxtrellan::collector::k3s
