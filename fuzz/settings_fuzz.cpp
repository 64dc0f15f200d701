// The settings readers of every collector kind on any JSON value: each reads or fails
// with a message that never shows a secret value (password, api_token, ...).
#include <cstddef>
#include <cstdint>
#include <string>

#include "collector/docker/settings.hpp"
#include "collector/k3s/settings.hpp"
#include "collector/mysql/settings.hpp"
#include "collector/nginx/settings.hpp"
#include "collector/phpfpm/settings.hpp"
#include "collector/postgres/settings.hpp"
#include "collector/proxmox/settings.hpp"
#include "collector/redis/settings.hpp"
#include "collector/settings.hpp"
#include "collector/system/settings.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "support/json_text.hpp"

using namespace moxtrellan;
using namespace moxtrellan::collector;

namespace {

// Checks one reader's outcome: an error text without the marker when the marker stands
// only in secret values.
template <typename T>
void expect_clean(const Result<T>& result, bool secret_only, std::string_view kind) {
  if (result || !secret_only) return;
  fuzz::expect_no_marker(result.error().display(), kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = support::parse_json(fuzz::as_text(data, size));
  if (!value) return 0;
  const bool secret_only = fuzz::marker_only_below(*value, fuzz::kSecretKeys);

  expect_clean(system::system_config_from_settings(*value, Filters{}), secret_only, "system settings");
  expect_clean(nginx::nginx_config_from_settings(*value), secret_only, "nginx settings");
  expect_clean(phpfpm::phpfpm_config_from_settings(*value), secret_only, "PHP-FPM settings");
  expect_clean(docker::docker_config_from_settings(*value), secret_only, "Docker settings");
  expect_clean(k3s::k3s_config_from_settings(*value), secret_only, "Kubernetes settings");
  expect_clean(mysql::mysql_config_from_settings(*value), secret_only, "MySQL settings");
  expect_clean(postgres::postgres_config_from_settings(*value), secret_only, "PostgreSQL settings");
  expect_clean(proxmox::proxmox_config_from_settings(*value), secret_only, "Proxmox settings");

  auto redis_config = redis::redis_config_from_settings(*value);
  expect_clean(redis_config, secret_only, "Redis settings");
  if (redis_config) (void)redis::connection_target(*redis_config);
  if (auto nginx_config = nginx::nginx_config_from_settings(*value)) {
    // Only a zero setting means no time at all (every request fails at once).
    fuzz::check((request_timeout(nginx_config->timeout_seconds).count() > 0) == (nginx_config->timeout_seconds > 0),
                "a time limit of nothing from a non-zero setting");
  }
  return 0;
}
