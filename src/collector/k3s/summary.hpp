#pragma once
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/k3s/deployments_events.hpp"
#include "collector/k3s/nodes_pods.hpp"

namespace moxtrellan::collector::k3s {

// The collection's document: the cluster totals and the four record lists.
nlohmann::json build_cluster_document(const std::vector<K3sNodeInfo>& nodes, const std::vector<K3sPodInfo>& pods,
                                      const std::vector<K3sDeploymentInfo>& deployments,
                                      const std::vector<K3sEventInfo>& events);

}  // namespace moxtrellan::collector::k3s
