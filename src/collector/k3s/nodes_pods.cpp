/*
 * Turns API node and pod records into flat per-node and per-pod figures, and those figures into
 * JSON objects. build_node_infos reads each node's status, roles, allocatable figures and problem
 * conditions. It then scans the full pod list for pods whose spec names that node, counting them
 * and summing their container requests and limits in a ResourceSums. build_pod_infos makes the
 * same sums for each pod on its own, skips pods in ignored namespaces, and counts restarts and
 * ready containers. Every counter adds with wrap-around instead of overflowing.
 */
#include "collector/k3s/nodes_pods.hpp"

#include <algorithm>
#include <string_view>

#include "collector/k3s/quantity.hpp"
#include "support/text.hpp"

namespace moxtrellan::collector::k3s {

namespace {

// Roles come only from label keys with this prefix, and the label value is ignored:
// "node-role.kubernetes.io/control-plane" gives "control-plane" whatever its value.
constexpr std::string_view kRoleLabelPrefix = "node-role.kubernetes.io/";

// An absent map or key gives none, which both quantity parsers read as 0. The returned view points
// into the map's string, so it must not outlive the map.
std::optional<std::string_view> entry(const std::optional<api::Quantities>& map, const std::string& key) {
  if (!map) return std::nullopt;
  const auto it = map->find(key);
  if (it == map->end()) return std::nullopt;
  return std::string_view(it->second);
}

// Sums with two's-complement wrap-around, as real cluster figures never reach the ends.
template <typename T>
void add_wrapping(T& sum, T value) {
  using U = std::make_unsigned_t<T>;
  // Adding as unsigned keeps overflow defined: an int32 sum of 2147483647 plus 1 becomes
  // -2147483648.
  sum = static_cast<T>(static_cast<U>(sum) + static_cast<U>(value));
}

// Millicores and bytes, starting at 0, so a node with no pods reports zeros.
struct ResourceSums {
  std::int64_t cpu_requests = 0;
  std::int64_t cpu_limits = 0;
  std::int64_t memory_requests = 0;
  std::int64_t memory_limits = 0;
};

// Writes the sums into a node's or a pod's figures.
template <typename Info>
void copy_sums(Info& info, const ResourceSums& sums) {
  info.cpu_requests_millicores = sums.cpu_requests;
  info.cpu_limits_millicores = sums.cpu_limits;
  info.memory_requests_bytes = sums.memory_requests;
  info.memory_limits_bytes = sums.memory_limits;
}

// Requests and limits of a pod's regular containers; a container without limits adds
// nothing to the limit sums.
void add_pod_resources(ResourceSums& sums, const api::Pod& pod) {
  // A pod without a spec adds nothing. A requests or limits map that lacks "cpu" or "memory" adds
  // 0 for that key, because entry gives none.
  if (!pod.spec) return;
  for (const auto& container : pod.spec->containers) {
    if (!container.resources) continue;
    const auto& resources = *container.resources;
    if (resources.requests) {
      add_wrapping(sums.cpu_requests, parse_cpu_quantity(entry(resources.requests, "cpu")));
      add_wrapping(sums.memory_requests, parse_memory_quantity(entry(resources.requests, "memory")));
    }
    if (resources.limits) {
      add_wrapping(sums.cpu_limits, parse_cpu_quantity(entry(resources.limits, "cpu")));
      add_wrapping(sums.memory_limits, parse_memory_quantity(entry(resources.limits, "memory")));
    }
  }
}

// Conditions that say nothing is wrong when they are true: Ready, and K3S's own
// EtcdIsVoter, which every server node with embedded etcd carries.
bool is_problem_condition(const std::string& type) { return type != "Ready" && type != "EtcdIsVoter"; }

// Only the first Ready condition decides. Its status "True" gives "Ready", and any other status,
// such as "False" or "Unknown", gives "NotReady". No status, no condition list or no Ready entry
// gives "Unknown".
std::string node_status(const api::Node& node) {
  if (!node.status || !node.status->conditions) return "Unknown";
  const auto& conditions = *node.status->conditions;
  const auto ready = std::find_if(conditions.begin(), conditions.end(), [](const auto& c) { return c.type == "Ready"; });
  if (ready == conditions.end()) return "Unknown";
  return ready->status == "True" ? "Ready" : "NotReady";
}

}  // namespace

// std::map iterates in key order, so the roles come out sorted by label key. A key that is the
// bare prefix gives an empty role name.
std::vector<std::string> node_roles(const std::map<std::string, std::string>& labels) {
  std::vector<std::string> roles;
  for (const auto& [key, value] : labels) {
    if (key.starts_with(kRoleLabelPrefix)) roles.emplace_back(key.substr(kRoleLabelPrefix.size()));
  }
  return roles;
}

// The match is exact and case-sensitive, and an empty list ignores nothing. A pod without a
// namespace is checked as "".
bool is_ignored_namespace(const std::vector<std::string>& ignore_namespaces, const std::string& namespace_) {
  return std::find(ignore_namespaces.begin(), ignore_namespaces.end(), namespace_) != ignore_namespaces.end();
}

// Each node scans the whole pod list, so the cost grows as nodes times pods. A pod is matched by
// its spec's node name, and a pod without a spec or node name counts toward no node.
std::vector<K3sNodeInfo> build_node_infos(const std::vector<api::Node>& nodes, const std::vector<api::Pod>& pods) {
  std::vector<K3sNodeInfo> infos;
  infos.reserve(nodes.size());
  for (const auto& node : nodes) {
    K3sNodeInfo info;
    info.name = node.metadata.name.value_or("");
    info.status = node_status(node);
    if (node.metadata.labels) info.roles = node_roles(*node.metadata.labels);
    if (node.status) {
      const auto& allocatable = node.status->allocatable;
      info.cpu_allocatable_millicores = parse_cpu_quantity(entry(allocatable, "cpu"));
      info.memory_allocatable_bytes = parse_memory_quantity(entry(allocatable, "memory"));
      if (const auto pods_text = entry(allocatable, "pods")) {
        // A pods figure that does not parse as an int32 gives 0.
        info.pods_allocatable = support::parse_i32(*pods_text).value_or(0);
      }
      if (node.status->conditions) {
        for (const auto& condition : *node.status->conditions) {
          // Only conditions that are currently "True", other than Ready and EtcdIsVoter, are kept,
          // so a stored status is always "True". For example, MemoryPressure "True" is kept, and
          // MemoryPressure "False" is dropped.
          if (condition.status != "True" || !is_problem_condition(condition.type)) continue;
          info.conditions.push_back({condition.type, condition.status, condition.message.value_or("")});
        }
      }
    }
    ResourceSums sums;
    for (const auto& pod : pods) {
      if (!pod.spec || !pod.spec->node_name || *pod.spec->node_name != info.name) continue;
      // Each matching pod counts once, whatever its phase.
      add_wrapping(info.pods_count, 1);
      add_pod_resources(sums, pod);
    }
    copy_sums(info, sums);
    infos.push_back(std::move(info));
  }
  return infos;
}

// A pod without a phase gets "Unknown", and a pod without a node name gets "". containers_total
// counts the reported container statuses, not the containers in the spec, and a status whose ready
// flag is unset counts as not ready.
std::vector<K3sPodInfo> build_pod_infos(const std::vector<api::Pod>& pods, const std::vector<std::string>& ignore_namespaces) {
  std::vector<K3sPodInfo> infos;
  for (const auto& pod : pods) {
    const std::string namespace_ = pod.metadata.namespace_.value_or("");
    if (is_ignored_namespace(ignore_namespaces, namespace_)) continue;
    K3sPodInfo info;
    info.name = pod.metadata.name.value_or("");
    info.namespace_ = namespace_;
    info.status = (pod.status && pod.status->phase) ? *pod.status->phase : "Unknown";
    info.node = (pod.spec && pod.spec->node_name) ? *pod.spec->node_name : "";
    if (pod.status && pod.status->container_statuses) {
      for (const auto& status : *pod.status->container_statuses) {
        add_wrapping(info.restart_count, status.restart_count);
        if (status.ready.value_or(false)) add_wrapping(info.containers_ready, 1);
        add_wrapping(info.containers_total, 1);
      }
    }
    ResourceSums sums;
    add_pod_resources(sums, pod);
    copy_sums(info, sums);
    infos.push_back(std::move(info));
  }
  return infos;
}

nlohmann::json to_json(const K3sNodeCondition& condition) {
  return {{"condition_type", condition.condition_type}, {"message", condition.message}, {"status", condition.status}};
}

nlohmann::json to_json(const K3sNodeInfo& node) {
  auto conditions = nlohmann::json::array();
  for (const auto& condition : node.conditions) conditions.push_back(to_json(condition));
  return {
      {"conditions", std::move(conditions)},
      {"cpu_allocatable_millicores", node.cpu_allocatable_millicores},
      {"cpu_limits_millicores", node.cpu_limits_millicores},
      {"cpu_requests_millicores", node.cpu_requests_millicores},
      {"memory_allocatable_bytes", node.memory_allocatable_bytes},
      {"memory_limits_bytes", node.memory_limits_bytes},
      {"memory_requests_bytes", node.memory_requests_bytes},
      {"name", node.name},
      {"pods_allocatable", node.pods_allocatable},
      {"pods_count", node.pods_count},
      {"roles", node.roles},
      {"status", node.status},
  };
}

// The field namespace_ is written under the key "namespace".
nlohmann::json to_json(const K3sPodInfo& pod) {
  return {
      {"containers_ready", pod.containers_ready},
      {"containers_total", pod.containers_total},
      {"cpu_limits_millicores", pod.cpu_limits_millicores},
      {"cpu_requests_millicores", pod.cpu_requests_millicores},
      {"memory_limits_bytes", pod.memory_limits_bytes},
      {"memory_requests_bytes", pod.memory_requests_bytes},
      {"name", pod.name},
      {"namespace", pod.namespace_},
      {"node", pod.node},
      {"restart_count", pod.restart_count},
      {"status", pod.status},
  };
}

}  // namespace moxtrellan::collector::k3s
