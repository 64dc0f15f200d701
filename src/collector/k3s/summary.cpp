/*
 * Builds the cluster document from the four record lists. It sums node capacity, requests and
 * limits, and counts ready nodes, pods by phase, restarts and fully available deployments. Each
 * list is embedded in input order through its to_json overload. Totals use the same wrap-around
 * addition as the per-record sums, so a huge figure wraps instead of overflowing.
 */
#include "collector/k3s/summary.hpp"

#include <cstdint>
#include <type_traits>

namespace moxtrellan::collector::k3s {

namespace {

// Totals wrap around like the per-record sums instead of overflowing.
template <typename T>
void add(T& sum, T value) {
  using U = std::make_unsigned_t<T>;
  sum = static_cast<T>(static_cast<U>(sum) + static_cast<U>(value));
}

// Needs a to_json overload for Record in this namespace, and keeps the records' order.
template <typename Record>
nlohmann::json json_list(const std::vector<Record>& records) {
  auto out = nlohmann::json::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

}  // namespace

nlohmann::json build_cluster_document(const std::vector<K3sNodeInfo>& nodes, const std::vector<K3sPodInfo>& pods,
                                      const std::vector<K3sDeploymentInfo>& deployments,
                                      const std::vector<K3sEventInfo>& events) {
  std::int32_t nodes_ready = 0;
  std::int64_t cpu_allocatable = 0, cpu_requests = 0, cpu_limits = 0;
  std::int64_t memory_allocatable = 0, memory_requests = 0, memory_limits = 0;
  for (const auto& node : nodes) {
    // Only an exact "Ready" counts here; "NotReady" and "Unknown" nodes count only in nodes_total.
    if (node.status == "Ready") ++nodes_ready;
    add(cpu_allocatable, node.cpu_allocatable_millicores);
    add(cpu_requests, node.cpu_requests_millicores);
    add(cpu_limits, node.cpu_limits_millicores);
    add(memory_allocatable, node.memory_allocatable_bytes);
    add(memory_requests, node.memory_requests_bytes);
    add(memory_limits, node.memory_limits_bytes);
  }
  std::int32_t running = 0, pending = 0, failed = 0, restarts = 0;
  for (const auto& pod : pods) {
    // Other phases, such as "Succeeded" or "Unknown", count only in pods_total.
    if (pod.status == "Running") ++running;
    if (pod.status == "Pending") ++pending;
    if (pod.status == "Failed") ++failed;
    add(restarts, pod.restart_count);
  }
  std::int32_t available = 0;
  for (const auto& deployment : deployments) {
    // A deployment is available when its available replicas reach the desired count. For example,
    // 2 of 3 does not count, 3 of 3 does, and a deployment that wants 0 replicas always counts.
    if (deployment.replicas_available >= deployment.replicas_desired) ++available;
  }
  return {
      {"cpu_allocatable_millicores", cpu_allocatable},
      {"cpu_limits_millicores", cpu_limits},
      {"cpu_requests_millicores", cpu_requests},
      {"deployments", json_list(deployments)},
      {"deployments_available", available},
      {"deployments_total", static_cast<std::int32_t>(deployments.size())},
      {"events", json_list(events)},
      {"memory_allocatable_bytes", memory_allocatable},
      {"memory_limits_bytes", memory_limits},
      {"memory_requests_bytes", memory_requests},
      {"nodes", json_list(nodes)},
      {"nodes_ready", nodes_ready},
      {"nodes_total", static_cast<std::int32_t>(nodes.size())},
      {"pod_restarts_total", restarts},
      {"pods", json_list(pods)},
      {"pods_failed", failed},
      {"pods_pending", pending},
      {"pods_running", running},
      {"pods_total", static_cast<std::int32_t>(pods.size())},
  };
}

}  // namespace moxtrellan::collector::k3s
