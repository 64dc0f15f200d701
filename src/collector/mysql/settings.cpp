#include "collector/mysql/settings.hpp"

#include <fmt/format.h>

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
  if (!has_settings(settings)) {
    return tl::unexpected(CollectorError::config("MySQL requires configuration (host, user, password)"));
  }
  auto config = support::read_record<MysqlConfig>(settings);
  if (!config) {
    return tl::unexpected(CollectorError::config(fmt::format("Invalid MySQL config: {}", config.error().message)));
  }
  return std::move(*config);
}

}  // namespace moxtrellan::collector::mysql
