#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/settings.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::phpfpm {

inline constexpr const char* kDefaultPhpfpmStatusUrl = "http://127.0.0.1/status?json";

struct PhpFpmConfig {
  std::string status_url = kDefaultPhpfpmStatusUrl;
  std::uint64_t timeout_seconds = 5;

  bool operator==(const PhpFpmConfig&) const = default;
};

support::ReadResult read_value(const support::Input& in, PhpFpmConfig& out);

// The settings of a "phpfpm" entry: read when they are an object with at least one key,
// the defaults otherwise. A value that does not fit: "Invalid PHP-FPM config: {}".
Result<PhpFpmConfig> phpfpm_config_from_settings(const nlohmann::json& settings);

}  // namespace moxtrellan::collector::phpfpm
