/*
 * Tests for turning Kubernetes Node and Pod lists into the collector's K3sNodeInfo and pod info
 * records. The items helper wraps a JSON array as {"items": ...} and parses it through
 * support::read_record into api::List<T>, so the test data passes through the same decoding as
 * real API responses. build_node_infos takes nodes and every pod and sums each pod's resources
 * onto its node. build_pod_infos takes pods and a set of namespaces to skip. The to_json checks
 * pin the key names and value types of the output.
 */
#include "collector/k3s/nodes_pods.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace moxtrellan::collector::k3s {
namespace {

using nlohmann::json;

// EXPECT is used rather than ASSERT because gtest's ASSERT cannot be used in a function that
// returns a value. On a parse failure the test is marked failed and gets an empty vector.
template <typename T>
std::vector<T> items(const json& list_items) {
  auto list = support::read_record<api::List<T>>(json{{"items", list_items}});
  EXPECT_TRUE(list) << list.error().message;
  return list ? list->items : std::vector<T>{};
}

json node(const std::string& name, json status) {
  return {{"metadata", {{"name", name}}}, {"status", std::move(status)}};
}

json container(json resources) { return {{"name", "c"}, {"image", "nginx:1.25"}, {"resources", std::move(resources)}}; }

// nodeName is left out when empty, to model a pod not yet scheduled. phase is always Running
// unless a test overwrites status.
json pod(const std::string& ns, const std::string& name, const std::string& node_name, json containers = json::array()) {
  json spec = {{"containers", std::move(containers)}};
  if (!node_name.empty()) spec["nodeName"] = node_name;
  return {{"metadata", {{"name", name}, {"namespace", ns}}}, {"spec", spec}, {"status", {{"phase", "Running"}}}};
}

TEST(NodeRecords, StatusFromTheFirstReadyConditionAndProblemConditions) {
  const json nodes = json::array({
      // A K3S server node with embedded etcd: EtcdIsVoter=True says all is well.
      node("healthy", {{"conditions",
                        {{{"type", "EtcdIsVoter"}, {"status", "True"}, {"reason", "MemberNotLearner"},
                          {"message", "Node is a voting member of the etcd cluster"}},
                         {{"type", "MemoryPressure"}, {"status", "False"}},
                         {{"type", "Ready"}, {"status", "True"}}}}}),
      node("disk", {{"conditions",
                     {{{"type", "Ready"}, {"status", "False"}, {"message", "kubelet stopped"}},
                      {{"type", "DiskPressure"}, {"status", "True"}},
                      {{"type", "PIDPressure"}, {"status", "True"}, {"message", "too many"}},
                      {{"type", "Ready"}, {"status", "True"}}}}}),
      node("unknown-ready", {{"conditions", {{{"type", "Ready"}, {"status", "Unknown"}}}}}),
      node("lower-case", {{"conditions", {{{"type", "Ready"}, {"status", "true"}}}}}),
      node("no-ready", {{"conditions", {{{"type", "DiskPressure"}, {"status", "False"}}}}}),
      {{"metadata", {{"name", "no-status"}}}},
      {{"metadata", json::object()}, {"status", {{"allocatable", {{"cpu", "2"}}}}}},
  });
  // healthy reports no conditions because EtcdIsVoter=True and MemoryPressure=False are not
  // problems. For disk, only the first Ready condition counts, so False wins over the later True,
  // and the two True pressure conditions are kept in order with an empty message where none was
  // given. Ready=Unknown and a lower-case "true" both give NotReady. No Ready condition, or no
  // status at all, gives Unknown. The nameless node still parses, and its cpu "2" gives 2000
  // millicores.
  const auto infos = build_node_infos(items<api::Node>(nodes), {});
  ASSERT_EQ(infos.size(), 7u);
  EXPECT_EQ(infos[0].status, "Ready");
  EXPECT_TRUE(infos[0].conditions.empty());
  EXPECT_EQ(infos[1].status, "NotReady");
  ASSERT_EQ(infos[1].conditions.size(), 2u);
  EXPECT_EQ(to_json(infos[1].conditions[0]), (json{{"condition_type", "DiskPressure"}, {"message", ""}, {"status", "True"}}));
  EXPECT_EQ(infos[1].conditions[1].message, "too many");
  EXPECT_EQ(infos[2].status, "NotReady");
  EXPECT_EQ(infos[3].status, "NotReady");
  EXPECT_EQ(infos[4].status, "Unknown");
  EXPECT_EQ(infos[5].status, "Unknown");
  EXPECT_EQ(infos[5].cpu_allocatable_millicores, 0);
  EXPECT_EQ(infos[6].name, "");
  EXPECT_EQ(infos[6].status, "Unknown");
  EXPECT_EQ(infos[6].cpu_allocatable_millicores, 2000);
}

TEST(NodeRecords, RolesFromRoleLabelsInKeyOrder) {
  // Only keys with the node-role.kubernetes.io/ prefix count, and the role is the rest of the key
  // whatever the label value is. The results are sorted, so the empty suffix "" comes before
  // control-plane and master.
  EXPECT_EQ(node_roles({{"node-role.kubernetes.io/master", "true"},
                        {"kubernetes.io/hostname", "k3s-1"},
                        {"node-role.kubernetes.io/control-plane", ""},
                        {"node-role.kubernetes.io/", "x"}}),
            (std::vector<std::string>{"", "control-plane", "master"}));
  EXPECT_TRUE(node_roles({{"kubernetes.io/os", "linux"}}).empty());
}

TEST(NodeRecords, AllocatableFigures) {
  // CPU "4" gives 4000 and "3500m" gives 3500. Memory "16384Ki" gives 16384*1024 and "2Gi" gives
  // 2<<30. The pod count "1e2" is not read as an integer and falls back to 0.
  const auto infos = build_node_infos(
      items<api::Node>(json::array({node("a", {{"allocatable", {{"cpu", "4"}, {"memory", "16384Ki"}, {"pods", "110"}}}}),
                                    node("b", {{"allocatable", {{"cpu", "3500m"}, {"memory", "2Gi"}, {"pods", "1e2"}}}})})),
      {});
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].cpu_allocatable_millicores, 4000);
  EXPECT_EQ(infos[0].memory_allocatable_bytes, 16384 * 1024);
  EXPECT_EQ(infos[0].pods_allocatable, 110);
  EXPECT_EQ(infos[1].cpu_allocatable_millicores, 3500);
  EXPECT_EQ(infos[1].memory_allocatable_bytes, std::int64_t{2} << 30);
  EXPECT_EQ(infos[1].pods_allocatable, 0);
}

TEST(NodeRecords, PodSumsCountEveryPodOnTheNodeIgnoredNamespacesIncluded) {
  // For node a, web's requests are 250m + 0.5 CPU (500m) = 750m and 64Mi + 128Mi = 192Mi. Only the
  // second container has limits (1000m, 256Mi), and the container without resources adds nothing.
  const json web_containers = json::array({
      container({{"requests", {{"cpu", "250m"}, {"memory", "64Mi"}}}}),
      container({{"requests", {{"cpu", "0.5"}, {"memory", "128Mi"}}}, {"limits", {{"cpu", "1"}, {"memory", "256Mi"}}}}),
      {{"name", "no-resources"}},
  });
  // coredns adds 100m, so node a has 850m from 2 pods: kube-system counts because no namespaces
  // are skipped here. The pod with no node, the pod on b (which is not in the list) and the pod
  // without a spec go to no listed node.
  const json pods = json::array({
      pod("default", "web", "a", web_containers),
      pod("kube-system", "coredns", "a", json::array({container({{"requests", {{"cpu", "100m"}}}})})),
      pod("default", "pending", ""),
      pod("default", "elsewhere", "b"),
      {{"metadata", {{"name", "no-spec"}}}},
  });
  const auto nodes = items<api::Node>(json::array({node("a", json::object()), {{"metadata", {{"name", "c"}}}}}));
  const auto infos = build_node_infos(nodes, items<api::Pod>(pods));
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].pods_count, 2);
  EXPECT_EQ(infos[0].cpu_requests_millicores, 850);
  EXPECT_EQ(infos[0].memory_requests_bytes, std::int64_t{192} << 20);
  EXPECT_EQ(infos[0].cpu_limits_millicores, 1000);
  EXPECT_EQ(infos[0].memory_limits_bytes, std::int64_t{256} << 20);
  // Node c has no pods, so all its sums stay at zero.
  EXPECT_EQ(infos[1].pods_count, 0);
  EXPECT_EQ(infos[1].cpu_requests_millicores, 0);
}

TEST(PodRecords, FieldsDefaultsAndIgnoredNamespaces) {
  json running = pod("default", "web-1", "a",
                     json::array({container({{"requests", {{"cpu", "250m"}, {"memory", "64Mi"}}}}),
                                  container({{"requests", {{"cpu", "0.5"}, {"memory", "128Mi"}}},
                                             {"limits", {{"cpu", "1"}, {"memory", "256Mi"}}}})}));
  // Three statuses against two spec containers: the expected containers_total of 3 follows the
  // statuses. A missing ready counts as not ready, so 1 is ready, and restarts sum to 3+2+0=5.
  running["status"]["containerStatuses"] = json::array({{{"name", "a"}, {"ready", true}, {"restartCount", 3}},
                                                        {{"name", "b"}, {"ready", false}, {"restartCount", 2}},
                                                        {{"name", "c"}, {"restartCount", 0}}});
  json pending = pod("default", "queued", "", json::array({container(json::object())}));
  pending["status"] = {{"phase", "Pending"}};
  const json pods = json::array({running, pod("kube-system", "coredns", "a"), pending, json{{"metadata", json::object()}}});
  // The kube-system pod is dropped, leaving 3 records in input order.
  const auto infos = build_pod_infos(items<api::Pod>(pods), {"kube-system"});
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(to_json(infos[0]), (json{{"containers_ready", 1},
                                     {"containers_total", 3},
                                     {"cpu_limits_millicores", 1000},
                                     {"cpu_requests_millicores", 750},
                                     {"memory_limits_bytes", 256 << 20},
                                     {"memory_requests_bytes", 192 << 20},
                                     {"name", "web-1"},
                                     {"namespace", "default"},
                                     {"node", "a"},
                                     {"restart_count", 5},
                                     {"status", "Running"}}));
  EXPECT_EQ(infos[1].name, "queued");
  EXPECT_EQ(infos[1].node, "");
  EXPECT_EQ(infos[1].status, "Pending");
  EXPECT_EQ(infos[1].containers_total, 0);
  EXPECT_EQ(infos[1].restart_count, 0);
  // A pod with empty metadata and no status still yields a record, with empty texts and status
  // Unknown.
  EXPECT_EQ(infos[2].name, "");
  EXPECT_EQ(infos[2].namespace_, "");
  EXPECT_EQ(infos[2].status, "Unknown");
}

TEST(PodRecords, NamespaceMatchIsExact) {
  // Only the exact lower-case name is skipped, so "Kube-System" is kept.
  const auto pods = items<api::Pod>(json::array({pod("Kube-System", "a", ""), pod("kube-system", "b", "")}));
  const auto infos = build_pod_infos(pods, {"kube-system"});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].name, "a");
}

TEST(NodeRecords, JsonKeysAndTypes) {
  // Keys come out in alphabetical order, empty conditions serialize as [], and a negative figure
  // is passed through unchanged.
  K3sNodeInfo info;
  info.name = "k3s-1";
  info.status = "Ready";
  info.roles = {"control-plane", "master"};
  info.memory_limits_bytes = -5;
  EXPECT_EQ(to_json(info).dump(),
            R"({"conditions":[],"cpu_allocatable_millicores":0,"cpu_limits_millicores":0,"cpu_requests_millicores":0,)"
            R"("memory_allocatable_bytes":0,"memory_limits_bytes":-5,"memory_requests_bytes":0,"name":"k3s-1",)"
            R"("pods_allocatable":0,"pods_count":0,"roles":["control-plane","master"],"status":"Ready"})");
}

}  // namespace
}  // namespace moxtrellan::collector::k3s
