/*
 * Reads a "mysql" entry's settings into MysqlConfig, with "monitor" as the default account.
 */
#include "collector/mysql/settings.hpp"

namespace moxtrellan::collector::mysql {

std::string default_mysql_user() { return "monitor"; }

support::ReadResult read_value(const support::Input& in, MysqlConfig& out) {
  return support::RecordReader(in, "MysqlConfig")
      .field("host", out.host)
      .field("port", out.port)
      .field("user", out.user)
      .field("password", out.password)
      .optional("database", out.database)
      .finish();
}

Result<MysqlConfig> mysql_config_from_settings(const nlohmann::json& settings) {
  // The required policy makes missing settings an error carrying this text instead of falling back
  // to defaults.
  return read_settings<MysqlConfig>(settings, "MySQL",
                                    SettingsPolicy::required("MySQL requires configuration (host, user, password)"));
}

}  // namespace moxtrellan::collector::mysql
