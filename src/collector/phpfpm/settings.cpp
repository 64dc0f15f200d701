#include "collector/phpfpm/settings.hpp"

#include <fmt/format.h>

#include "collector/traits.hpp"

namespace moxtrellan::collector::phpfpm {

support::ReadResult read_value(const support::Input& in, PhpFpmConfig& out) {
  return support::RecordReader(in, "PhpFpmConfig")
      .field("status_url", out.status_url)
      .field("timeout_seconds", out.timeout_seconds)
      .finish();
}

tl::expected<PhpFpmConfig, std::string> phpfpm_config_from_settings(const nlohmann::json& settings) {
  if (!has_settings(settings)) return PhpFpmConfig{};
  auto config = support::read_record<PhpFpmConfig>(settings);
  if (!config) return tl::unexpected(fmt::format("Invalid PHP-FPM config: {}", config.error().message));
  return std::move(*config);
}

}  // namespace moxtrellan::collector::phpfpm
