#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/settings.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::nginx {

struct NginxConfig {
  std::string status_url = "http://127.0.0.1/nginx_status";
  std::uint64_t timeout_seconds = 5;
  bool parse_hostnames = true;
  std::string nginx_binary = "nginx";

  bool operator==(const NginxConfig&) const = default;
};

support::ReadResult read_value(const support::Input& in, NginxConfig& out);

// The settings of an "nginx" entry: read when they are an object with at least one key,
// the defaults otherwise. A value that does not fit: "Invalid Nginx config: {}".
Result<NginxConfig> nginx_config_from_settings(const nlohmann::json& settings);

}  // namespace moxtrellan::collector::nginx
