/*
 * Reads a PostgresConfig from an entry's JSON settings through the shared record reader; keys read
 * with field keep the struct's defaults when absent, and password may be missing.
 */
#include "collector/postgres/settings.hpp"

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

// The required policy refuses settings that are not an object with at least one key, with the
// message given here, before the reader runs.
Result<PostgresConfig> postgres_config_from_settings(const nlohmann::json& settings) {
  return read_settings<PostgresConfig>(
      settings, "PostgreSQL", SettingsPolicy::required("PostgreSQL requires configuration (host, user, password)"));
}

}  // namespace moxtrellan::collector::postgres
