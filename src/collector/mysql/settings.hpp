#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/settings.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::mysql {

std::string default_mysql_user();

// The settings of a "mysql" entry.
struct MysqlConfig {
  std::string host = kDefaultHost;
  std::uint16_t port = 3306;
  std::string user = default_mysql_user();
  std::string password;
  std::optional<std::string> database;  // "mysql" when none

  // The database to connect to.
  std::string database_or_default() const { return database.value_or("mysql"); }

  bool operator==(const MysqlConfig&) const = default;
};

support::ReadResult read_value(const support::Input& in, MysqlConfig& out);

// The configuration from an entry's settings: they must be an object with at least one
// key ("MySQL requires configuration (host, user, password)"); a value that does not fit
// gives "Invalid MySQL config: {}" with the reader's message. Both are config errors.
Result<MysqlConfig> mysql_config_from_settings(const nlohmann::json& settings);

}  // namespace moxtrellan::collector::mysql
