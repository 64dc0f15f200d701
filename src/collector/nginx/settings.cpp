#include "collector/nginx/settings.hpp"

#include <fmt/format.h>

#include "collector/traits.hpp"

namespace moxtrellan::collector::nginx {

support::ReadResult read_value(const support::Input& in, NginxConfig& out) {
  return support::RecordReader(in, "NginxConfig")
      .field("status_url", out.status_url)
      .field("timeout_seconds", out.timeout_seconds)
      .field("parse_hostnames", out.parse_hostnames)
      .field("nginx_binary", out.nginx_binary)
      .finish();
}

tl::expected<NginxConfig, std::string> nginx_config_from_settings(const nlohmann::json& settings) {
  if (!has_settings(settings)) return NginxConfig{};
  auto config = support::read_record<NginxConfig>(settings);
  if (!config) return tl::unexpected(fmt::format("Invalid Nginx config: {}", config.error().message));
  return std::move(*config);
}

}  // namespace moxtrellan::collector::nginx
