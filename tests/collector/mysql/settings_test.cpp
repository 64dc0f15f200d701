/*
 * Checks how the MySQL collector factory and mysql_config_from_settings turn a JSON settings value
 * into a MysqlConfig. Anything but a non-empty object is refused with one fixed config error. Keys
 * that are left out, unknown or null fall back to MysqlConfig's defaults. Values of the wrong type
 * or range are refused with a message naming the expected kind. Every create call passes an empty
 * second argument, and each refusal comes back as an error value rather than a collector.
 */
#include "collector/mysql/settings.hpp"

#include <gtest/gtest.h>

#include "collector/mysql/mysql_collector.hpp"

namespace moxtrellan::collector::mysql {
namespace {

using nlohmann::json;

// An empty object is treated the same as null, an array, a string, a number or a boolean, and each
// of them gets the identical message.
TEST(MysqlSettings, SettingsThatAreNotANonEmptyObjectAreRefusedBeforeAnyConnection) {
  MysqlCollectorFactory factory;
  for (const json& settings : {json(nullptr), json::object(), json::array({"127.0.0.1"}), json("host"), json(5),
                               json(true)}) {
    SCOPED_TRACE(settings.dump());
    auto created = factory.create(settings, {});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), CollectorError::config("MySQL requires configuration (host, user, password)"));
  }
}

TEST(MysqlSettings, KeysLeftOutTakeTheirDefaults) {
  auto config = mysql_config_from_settings(json{{"password", "pw"}});
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->host, "127.0.0.1");
  EXPECT_EQ(config->port, 3306);
  EXPECT_EQ(config->user, "monitor");
  EXPECT_EQ(config->password, "pw");
  EXPECT_EQ(config->database, std::nullopt);
  // With no database key, database stays unset, but database_or_default still yields "mysql" for
  // use.
  EXPECT_EQ(config->database_or_default(), "mysql");

  // An object naming none of the keys is still read, and null means no database.
  auto unknown = mysql_config_from_settings(json{{"socket", "/run/mysqld.sock"}, {"database", nullptr}});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, MysqlConfig{});

  auto full = mysql_config_from_settings(
      json{{"host", "db.local"}, {"port", 3307}, {"user", "u"}, {"password", "p"}, {"database", "app"}});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (MysqlConfig{"db.local", 3307, "u", "p", "app"}));
}

TEST(MysqlSettings, ValuesThatDoNotFitNameTheKindAndKeepThePasswordOut) {
  struct Case {
    json settings;
    std::string message;
  };
  // 70000 is past 65535, the largest u16, so it is a value error. The string "3306" is a type
  // error even though it holds a valid port. The password cases report only the type and never the
  // value, while the port and database values are echoed.
  const Case cases[] = {
      {{{"port", 70000}}, "Invalid MySQL config: invalid value: integer `70000`, expected u16"},
      {{{"port", "3306"}}, "Invalid MySQL config: invalid type: string \"3306\", expected u16"},
      {{{"password", nullptr}}, "Invalid MySQL config: invalid type: null, expected a string"},
      {{{"password", 12345}}, "Invalid MySQL config: invalid type: integer, expected a string"},
      {{{"database", 7}}, "Invalid MySQL config: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    auto created = MysqlCollectorFactory().create(c.settings, {});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), CollectorError::config(c.message));
  }
}

}  // namespace
}  // namespace moxtrellan::collector::mysql
