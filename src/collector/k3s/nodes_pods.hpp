#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/k3s/api_records.hpp"

namespace moxtrellan::collector::k3s {

// A problem condition of a node (any condition but Ready and EtcdIsVoter whose status is
// "True").
struct K3sNodeCondition {
  std::string condition_type;
  std::string status;
  std::string message;
};

struct K3sNodeInfo {
  std::string name;
  std::string status;  // "Ready", "NotReady" or "Unknown"
  std::vector<std::string> roles;
  std::int64_t cpu_allocatable_millicores = 0;
  std::int64_t memory_allocatable_bytes = 0;
  std::int32_t pods_allocatable = 0;
  std::int64_t cpu_requests_millicores = 0;
  std::int64_t cpu_limits_millicores = 0;
  std::int64_t memory_requests_bytes = 0;
  std::int64_t memory_limits_bytes = 0;
  std::int32_t pods_count = 0;
  std::vector<K3sNodeCondition> conditions;
};

struct K3sPodInfo {
  std::string name;
  std::string namespace_;
  std::string status;
  std::string node;
  std::int32_t restart_count = 0;
  std::int32_t containers_ready = 0;
  std::int32_t containers_total = 0;
  std::int64_t cpu_requests_millicores = 0;
  std::int64_t cpu_limits_millicores = 0;
  std::int64_t memory_requests_bytes = 0;
  std::int64_t memory_limits_bytes = 0;
};

// Role names from the labels "node-role.kubernetes.io/<role>", in key order.
std::vector<std::string> node_roles(const std::map<std::string, std::string>& labels);

// One record per node, in list order; `pods` (all namespaces) give the per-node sums.
std::vector<K3sNodeInfo> build_node_infos(const std::vector<api::Node>& nodes, const std::vector<api::Pod>& pods);

// One record per pod outside the ignored namespaces, in list order.
std::vector<K3sPodInfo> build_pod_infos(const std::vector<api::Pod>& pods, const std::vector<std::string>& ignore_namespaces);

bool is_ignored_namespace(const std::vector<std::string>& ignore_namespaces, const std::string& namespace_);

nlohmann::json to_json(const K3sNodeCondition& condition);
nlohmann::json to_json(const K3sNodeInfo& node);
nlohmann::json to_json(const K3sPodInfo& pod);

}  // namespace moxtrellan::collector::k3s
