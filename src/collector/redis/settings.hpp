#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/settings.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::redis {

// The settings of a "redis" entry.
struct RedisConfig {
  std::string host = kDefaultHost;
  std::uint16_t port = 6379;
  std::optional<std::string> username;  // used only together with `password`
  std::optional<std::string> password;
  std::int64_t database = 0;
  bool tls = false;

  bool operator==(const RedisConfig&) const = default;
};

support::ReadResult read_value(const support::Input& in, RedisConfig& out);

// Read from the settings when they are an object with at least one key, else the
// defaults. A value that does not fit: "Invalid Redis config: {}" (never holding the
// password).
Result<RedisConfig> redis_config_from_settings(const nlohmann::json& settings);

// Authentication sent when the connection opens: a password alone, or a user name with
// its password.
struct RedisAuth {
  std::optional<std::string> username;
  std::string password;

  bool operator==(const RedisAuth&) const = default;
};

// Where and how to connect.
struct ConnectionTarget {
  bool tls = false;
  std::string host;
  std::uint16_t port = 0;
  std::optional<RedisAuth> auth;  // none: no authentication
  std::int64_t database = 0;

  bool operator==(const ConnectionTarget&) const = default;
};

// A user name without a password is dropped: no authentication at all. An empty
// password counts as none, an empty user name as none.
ConnectionTarget connection_target(const RedisConfig& config);

}  // namespace moxtrellan::collector::redis
