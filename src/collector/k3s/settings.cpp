#include "collector/k3s/settings.hpp"

#include "collector/traits.hpp"

namespace moxtrellan::collector::k3s {

support::ReadResult read_value(const support::Input& in, K3sConfig& out) {
  return support::RecordReader(in, "K3sConfig")
      .field("kubeconfig", out.kubeconfig)
      .field("ignore_namespaces", out.ignore_namespaces)
      .finish();
}

tl::expected<K3sConfig, std::string> k3s_config_from_settings(const nlohmann::json& settings) {
  if (!has_settings(settings)) return K3sConfig{};
  auto config = support::read_record<K3sConfig>(settings);
  if (!config) return tl::unexpected(std::move(config.error().message));
  return std::move(*config);
}

}  // namespace moxtrellan::collector::k3s
