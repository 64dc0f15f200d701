#include "collector/proxmox/settings.hpp"

namespace moxtrellan::collector::proxmox {

support::ReadResult read_value(const support::Input& in, ProxmoxConfig& out) {
  return support::RecordReader(in, "ProxmoxConfig")
      .field("host", out.host)
      .field("port", out.port)
      .required("api_token", out.api_token)
      .field("node", out.node)
      .field("verify_ssl", out.verify_ssl)
      .field("timeout_seconds", out.timeout_seconds)
      .field("include_stopped", out.include_stopped)
      .field("ignore_vmids", out.ignore_vmids)
      .finish();
}

tl::expected<ProxmoxConfig, std::string> read_proxmox_config(const nlohmann::json& settings) {
  auto config = support::read_record<ProxmoxConfig>(settings);
  if (!config) return tl::unexpected(std::move(config.error().message));
  return std::move(*config);
}

}  // namespace moxtrellan::collector::proxmox
