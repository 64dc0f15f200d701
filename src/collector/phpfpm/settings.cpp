/*
 * Maps the two JSON keys of a "phpfpm" settings entry onto PhpFpmConfig. The "PHP-FPM" label names
 * the entry in error messages.
 */
#include "collector/phpfpm/settings.hpp"

namespace moxtrellan::collector::phpfpm {

support::ReadResult read_value(const support::Input& in, PhpFpmConfig& out) {
  return support::RecordReader(in, "PhpFpmConfig")
      .field("status_url", out.status_url)
      .field("timeout_seconds", out.timeout_seconds)
      .finish();
}

Result<PhpFpmConfig> phpfpm_config_from_settings(const nlohmann::json& settings) {
  return read_settings<PhpFpmConfig>(settings, "PHP-FPM", SettingsPolicy::defaults_when_empty());
}

}  // namespace moxtrellan::collector::phpfpm
