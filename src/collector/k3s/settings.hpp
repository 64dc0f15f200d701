#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/settings.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::k3s {

inline constexpr const char* kDefaultKubeconfigPath = "/etc/rancher/k3s/k3s.yaml";

// Settings of a "kubernetes" entry.
struct K3sConfig {
  // Kubeconfig file, used as given (no "~" expansion).
  std::string kubeconfig = kDefaultKubeconfigPath;
  // Namespaces whose pods, deployments and events are left out (exact names).
  std::vector<std::string> ignore_namespaces;

  bool operator==(const K3sConfig&) const = default;
};

support::ReadResult read_value(const support::Input& in, K3sConfig& out);

// Read from the settings when they are an object with at least one key, else the
// defaults. A value that does not fit: "Invalid K3S config: {}".
Result<K3sConfig> k3s_config_from_settings(const nlohmann::json& settings);

}  // namespace moxtrellan::collector::k3s
