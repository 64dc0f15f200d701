/*
 * Maps the "K3S" settings onto K3sConfig. read_value binds the keys "kubeconfig" and
 * "ignore_namespaces", and k3s_config_from_settings applies it with the defaults-when-empty
 * policy.
 */
#include "collector/k3s/settings.hpp"

namespace moxtrellan::collector::k3s {

support::ReadResult read_value(const support::Input& in, K3sConfig& out) {
  return support::RecordReader(in, "K3sConfig")
      .field("kubeconfig", out.kubeconfig)
      .field("ignore_namespaces", out.ignore_namespaces)
      .finish();
}

Result<K3sConfig> k3s_config_from_settings(const nlohmann::json& settings) {
  return read_settings<K3sConfig>(settings, "K3S", SettingsPolicy::defaults_when_empty());
}

}  // namespace moxtrellan::collector::k3s
