#include "collector/redis/settings.hpp"

#include "collector/traits.hpp"

namespace moxtrellan::collector::redis {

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

tl::expected<RedisConfig, std::string> redis_config_from_settings(const nlohmann::json& settings) {
  if (!has_settings(settings)) return RedisConfig{};
  auto config = support::read_record<RedisConfig>(settings);
  if (!config) return tl::unexpected(std::move(config.error().message));
  return std::move(*config);
}

ConnectionTarget connection_target(const RedisConfig& config) {
  ConnectionTarget target;
  target.tls = config.tls;
  target.host = config.host;
  target.port = config.port;
  target.database = config.database;
  // Empty texts count as not given, as they would in a connection URL.
  if (config.password && !config.password->empty()) {
    auto username = config.username;
    if (username && username->empty()) username.reset();
    target.auth = RedisAuth{std::move(username), *config.password};
  }
  return target;
}

}  // namespace moxtrellan::collector::redis
