#pragma once
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/k3s/api_client.hpp"
#include "collector/k3s/deployments_events.hpp"
#include "collector/k3s/nodes_pods.hpp"
#include "collector/k3s/settings.hpp"
#include "collector/traits.hpp"

namespace moxtrellan::collector::k3s {

// One K3S (or other Kubernetes) cluster, seen through its API with the credentials of
// a kubeconfig file: nodes, pods, deployments and the newest warning events.
class K3sCollector final : public Collector {
 public:
  // Reads the kubeconfig and builds the API client; sends nothing to the cluster.
  static Result<std::unique_ptr<K3sCollector>> create(const K3sConfig& config, std::stop_token stop = {});

  CollectorMetadata metadata() const override;
  Result<nlohmann::json> collect() override;
  // One namespace list request with limit=1.
  HealthStatus health_check() override;
  Result<void> shutdown() override;

  // Normally built by create(), which reads the kubeconfig first.
  K3sCollector(KubeApiClient client, std::vector<std::string> ignore_namespaces);

  // The steps of one collection, in this order; each sends its own list requests.
  Result<std::vector<K3sNodeInfo>> collect_nodes();
  Result<std::vector<K3sPodInfo>> collect_pods();
  Result<std::vector<K3sDeploymentInfo>> collect_deployments();
  Result<std::vector<K3sEventInfo>> collect_events();

 private:
  KubeApiClient client_;
  std::vector<std::string> ignore_namespaces_;
};

class K3sCollectorFactory final : public CollectorFactory {
 public:
  // `marker` is the file whose presence makes the kind available (the K3S kubeconfig).
  explicit K3sCollectorFactory(std::filesystem::path marker = kDefaultKubeconfigPath);

  std::string_view name() const override { return "kubernetes"; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings, const std::stop_token& stop) const override;
  bool is_available() const override;

 private:
  std::filesystem::path marker_;
};

}  // namespace moxtrellan::collector::k3s
