/*
 * Tests how Redis collector settings JSON becomes a RedisConfig and then a ConnectionTarget, and
 * how bad settings come back from RedisCollectorFactory::create as configuration errors labelled
 * "Invalid Redis config: ".
 */
#include "collector/redis/settings.hpp"

#include <gtest/gtest.h>

#include "collector/redis/redis_collector.hpp"

namespace moxtrellan::collector::redis {
namespace {

using nlohmann::json;

TEST(RedisSettings, ValuesThatAreNotANonEmptyObjectGiveTheDefaults) {
  const RedisConfig defaults{"127.0.0.1", 6379, std::nullopt, std::nullopt, 0, false};
  // Null, an empty object, an array, a string and a number all give the defaults, so here a
  // non-object is not read positionally or rejected.
  for (const json& settings : {json(nullptr), json::object(), json::array({1, 2}), json("redis"), json(7)}) {
    EXPECT_EQ(redis_config_from_settings(settings), defaults) << settings.dump();
  }
  // A null username reads as absent, and the unknown key is ignored rather than refused.
  const auto read = redis_config_from_settings(
      json{{"host", "cache.local"}, {"port", 6380}, {"username", nullptr}, {"password", "pw"}, {"database", 3},
           {"tls", true}, {"unknown", "ignored"}});
  EXPECT_EQ(read, (RedisConfig{"cache.local", 6380, std::nullopt, "pw", 3, true}));
}

TEST(RedisSettings, SettingsThatDoNotFitAreAConfigurationError) {
  struct Case {
    json settings;
    const char* message;
  };
  // Port must fit u16, so 70000 and -1 are range errors; database must be an integer and tls a
  // boolean, and a string is never converted.
  const Case cases[] = {
      {{{"port", 70000}}, "Invalid Redis config: invalid value: integer `70000`, expected u16"},
      {{{"port", -1}}, "Invalid Redis config: invalid value: integer `-1`, expected u16"},
      {{{"database", 1.5}}, "Invalid Redis config: invalid type: floating point `1.5`, expected i64"},
      {{{"database", "3"}}, "Invalid Redis config: invalid type: string \"3\", expected i64"},
      {{{"tls", "yes"}}, "Invalid Redis config: invalid type: string \"yes\", expected a boolean"},
  };
  const RedisCollectorFactory factory;
  for (const auto& c : cases) {
    const auto created = factory.create(c.settings, {});
    ASSERT_FALSE(created) << c.settings.dump();
    EXPECT_EQ(created.error(), CollectorError::config(c.message)) << created.error().message();
  }
}

TEST(RedisSettings, APasswordOfTheWrongTypeIsNotShownInTheError) {
  // 271828 is an integer where a string is expected, and the error must not echo the value,
  // because the field holds a secret.
  const auto created = RedisCollectorFactory().create(json{{"password", 271828}}, {});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), CollectorError::Kind::Config);
  EXPECT_TRUE(created.error().message().starts_with("Invalid Redis config: ")) << created.error().message();
  EXPECT_EQ(created.error().message().find("271828"), std::string::npos) << created.error().message();
}

TEST(RedisSettings, AuthenticationFromUserNameAndPassword) {
  struct Case {
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<RedisAuth> expected;
  };
  // An empty username is dropped while the password is kept; a missing or empty password means no
  // authentication, whatever the username.
  const Case cases[] = {
      {"app", "secret", RedisAuth{"app", "secret"}},
      {std::nullopt, "secret", RedisAuth{std::nullopt, "secret"}},
      {"", "secret", RedisAuth{std::nullopt, "secret"}},
      {"app", std::nullopt, std::nullopt},
      {"app", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    RedisConfig config;
    config.username = c.username;
    config.password = c.password;
    EXPECT_EQ(connection_target(config).auth, c.expected)
        << c.username.value_or("<none>") << " / " << c.password.value_or("<none>");
  }
  // A default config with only tls and database set shows both are carried into the target, with
  // no auth.
  RedisConfig config;
  config.tls = true;
  config.database = 3;
  EXPECT_EQ(connection_target(config), (ConnectionTarget{true, "127.0.0.1", 6379, std::nullopt, 3}));
}

}  // namespace
}  // namespace moxtrellan::collector::redis
