/*
 * Reads a "redis" entry's settings into a RedisConfig, falling back to its defaults when the
 * settings are empty, and turns that record into the ConnectionTarget a connection is opened with.
 */
#include "collector/redis/settings.hpp"

namespace moxtrellan::collector::redis {

// The reader fills `out` field by field, so keys it does not set keep the RedisConfig defaults;
// username and password go through `optional`.
support::ReadResult read_value(const support::Input& in, RedisConfig& out) {
  return support::RecordReader(in, "RedisConfig")
      .field("host", out.host)
      .field("port", out.port)
      .optional("username", out.username)
      .optional("password", out.password)
      .field("database", out.database)
      .field("tls", out.tls)
      .finish();
}

// The label "Redis" produces errors worded "Invalid Redis config: …".
Result<RedisConfig> redis_config_from_settings(const nlohmann::json& settings) {
  return read_settings<RedisConfig>(settings, "Redis", SettingsPolicy::defaults_when_empty());
}

ConnectionTarget connection_target(const RedisConfig& config) {
  ConnectionTarget target;
  target.tls = config.tls;
  target.host = config.host;
  target.port = config.port;
  target.database = config.database;
  // Empty texts count as not given, as they would in a connection URL.
  if (config.password && !config.password->empty()) {
    // For example, username "" with password "p" gives auth with no user name, while password ""
    // gives no auth at all, whatever the user name.
    auto username = config.username;
    if (username && username->empty()) username.reset();
    target.auth = RedisAuth{std::move(username), *config.password};
  }
  return target;
}

}  // namespace moxtrellan::collector::redis
