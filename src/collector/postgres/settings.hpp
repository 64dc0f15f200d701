#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/settings.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::postgres {

std::string default_postgres_user();

// Where and as whom the collector connects.
struct PostgresConfig {
  std::string host = kDefaultHost;
  std::uint16_t port = 5432;
  std::string user = default_postgres_user();
  std::optional<std::string> password;  // null means none
  std::string database = "postgres";

  bool operator==(const PostgresConfig&) const = default;
};

support::ReadResult read_value(const support::Input& in, PostgresConfig& out);

// The configuration from an entry's settings. Anything but an object with at least one
// key: "PostgreSQL requires configuration (host, user, password)"; a value that does not
// fit: "Invalid PostgreSQL config: {}". Both are configuration errors.
Result<PostgresConfig> postgres_config_from_settings(const nlohmann::json& settings);

}  // namespace moxtrellan::collector::postgres
