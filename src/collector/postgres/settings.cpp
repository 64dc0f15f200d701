#include "collector/postgres/settings.hpp"

#include <fmt/format.h>

namespace moxtrellan::collector::postgres {

std::string default_postgres_user() { return "postgres"; }

support::ReadResult read_value(const support::Input& in, PostgresConfig& out) {
  return support::RecordReader(in, "PostgresConfig")
      .field("host", out.host)
      .field("port", out.port)
      .field("user", out.user)
      .optional("password", out.password)
      .field("database", out.database)
      .finish();
}

Result<PostgresConfig> postgres_config_from_settings(const nlohmann::json& settings) {
  if (!has_settings(settings)) {
    return tl::unexpected(CollectorError::config("PostgreSQL requires configuration (host, user, password)"));
  }
  auto config = support::read_record<PostgresConfig>(settings);
  if (!config) {
    return tl::unexpected(CollectorError::config(fmt::format("Invalid PostgreSQL config: {}", config.error().message)));
  }
  return std::move(*config);
}

}  // namespace moxtrellan::collector::postgres
