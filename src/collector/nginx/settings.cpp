/*
 * Maps the JSON keys of an "nginx" settings entry onto NginxConfig. The "Nginx" label given to
 * read_settings names the entry in error messages.
 */
#include "collector/nginx/settings.hpp"

namespace moxtrellan::collector::nginx {

support::ReadResult read_value(const support::Input& in, NginxConfig& out) {
  return support::RecordReader(in, "NginxConfig")
      .field("status_url", out.status_url)
      .field("timeout_seconds", out.timeout_seconds)
      .field("parse_hostnames", out.parse_hostnames)
      .field("nginx_binary", out.nginx_binary)
      .finish();
}

Result<NginxConfig> nginx_config_from_settings(const nlohmann::json& settings) {
  return read_settings<NginxConfig>(settings, "Nginx", SettingsPolicy::defaults_when_empty());
}

}  // namespace moxtrellan::collector::nginx
