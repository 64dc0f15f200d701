/*
 * Reads a ProxmoxConfig from an entry's JSON settings, keeping the struct's defaults for absent
 * keys; only api_token must be present.
 */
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

Result<ProxmoxConfig> proxmox_config_from_settings(const nlohmann::json& settings) {
  // always_read hands any settings to the reader, so an empty object fails on the missing
  // api_token rather than on a policy message.
  return read_settings<ProxmoxConfig>(settings, "Proxmox", SettingsPolicy::always_read());
}

}  // namespace moxtrellan::collector::proxmox
