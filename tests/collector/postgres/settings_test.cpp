// Settings of a "postgres" entry and the numbers a cycle derives from the server's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "collector/postgres/metrics.hpp"
#include "collector/postgres/postgres_collector.hpp"
#include "collector/postgres/settings.hpp"

namespace moxtrellan::collector::postgres {
namespace {

using nlohmann::json;

// Null, an empty object, an array, a string and a number all get the same configuration error from
// the factory; an empty object is refused just like the non-objects.
TEST(PostgresSettings, AnythingButANonEmptyObjectIsRefusedWithoutConnecting) {
  const PostgresCollectorFactory factory;
  for (const json& settings : {json(nullptr), json::object(), json::array({"db", 5432}), json("host"), json(5)}) {
    const auto created = factory.create(settings, {});
    ASSERT_FALSE(created) << settings.dump();
    EXPECT_EQ(created.error(), CollectorError::config("PostgreSQL requires configuration (host, user, password)"))
        << settings.dump();
  }
}

TEST(PostgresSettings, EachKeyTakesItsOwnDefault) {
  const auto only_password = postgres_config_from_settings(json{{"password", "s3cret"}});
  ASSERT_TRUE(only_password) << only_password.error().message();
  EXPECT_EQ(*only_password, (PostgresConfig{"127.0.0.1", 5432, "postgres", "s3cret", "postgres"}));

  const auto unknown_only = postgres_config_from_settings(json{{"Host", "db.example"}, {"sslmode", "require"}});
  ASSERT_TRUE(unknown_only) << unknown_only.error().message();
  EXPECT_EQ(*unknown_only, PostgresConfig{});

  const auto full = postgres_config_from_settings(
      json{{"host", "/run/postgresql"}, {"port", 6543}, {"user", "monitor"}, {"password", nullptr}, {"database", "app"}});
  ASSERT_TRUE(full) << full.error().message();
  // An explicit null password becomes nullopt rather than an error.
  EXPECT_EQ(*full, (PostgresConfig{"/run/postgresql", 6543, "monitor", std::nullopt, "app"}));
}

// Messages name both the value and the expected type. Port must fit u16, so 70000 and -1 fail by
// value and the string "5432" fails by type.
TEST(PostgresSettings, ValuesOfTheWrongKindAreConfigurationErrors) {
  const struct {
    json settings;
    std::string message;
  } cases[] = {
      {{{"port", 70000}}, "Invalid PostgreSQL config: invalid value: integer `70000`, expected u16"},
      {{{"port", -1}}, "Invalid PostgreSQL config: invalid value: integer `-1`, expected u16"},
      {{{"port", "5432"}}, "Invalid PostgreSQL config: invalid type: string \"5432\", expected u16"},
      {{{"user", 5}}, "Invalid PostgreSQL config: invalid type: integer `5`, expected a string"},
  };
  const PostgresCollectorFactory factory;
  for (const auto& c : cases) {
    const auto created = factory.create(c.settings, {});
    ASSERT_FALSE(created) << c.settings.dump();
    EXPECT_EQ(created.error(), CollectorError::config(c.message)) << c.settings.dump();
  }
}

// A password of the wrong type is still a configuration error, and its value must not appear
// anywhere in the message.
TEST(PostgresSettings, AWrongPasswordValueIsNotShownInTheError) {
  const auto config = postgres_config_from_settings(json{{"password", 987654321}});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), CollectorError::Kind::Config);
  EXPECT_EQ(config.error().message().find("987654321"), std::string::npos) << config.error().message();
}

// Only an optional sign followed by digits is accepted. Spaces, exponents, decimals, a lone or
// doubled sign, or a value past int64 range all fall back to 100, while the int64 maximum itself
// still parses.
TEST(PostgresFigures, MaxConnectionsTextIsASignedIntegerOrElse100) {
  const struct {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"200", 200},  {"+7", 7},     {"-3", -3},  {"1e3", 100}, {"1.5", 100},
      {" 200", 100}, {"200 ", 100}, {"", 100},   {"+", 100},   {"+-5", 100},
      {"99999999999999999999", 100}, {"9223372036854775807", 9223372036854775807},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_max_connections(c.text), c.expected) << '"' << c.text << '"';
}

// (10, 90) giving 90 fixes the order: the second count is taken as hits out of the sum of both. No
// blocks at all counts as 100, and two int64 maxima must give 50 without overflowing the sum.
TEST(PostgresFigures, CacheHitRatio) {
  EXPECT_EQ(cache_hit_ratio(0, 0), 100.0);
  EXPECT_EQ(cache_hit_ratio(10, 90), 90.0);
  EXPECT_EQ(cache_hit_ratio(3, 0), 0.0);
  const auto big = std::numeric_limits<std::int64_t>::max();
  EXPECT_DOUBLE_EQ(cache_hit_ratio(big, big), 50.0);
}

TEST(PostgresFigures, QueryTextsHaveTheirExactLayout) {
  // Exact byte sizes pin the SQL texts, so any edit to them, whitespace included, fails here.
  EXPECT_EQ(database_stats_sql.size(), 607U);
  EXPECT_EQ(replay_lag_sql.size(), 222U);
  EXPECT_EQ(database_stats_sql.substr(0, 7), "SELECT\n");
  EXPECT_EQ(database_stats_sql.back(), ')');
}

// Keys come out sorted. Lags never set, or NaN, become null; a negative numbackends passes through
// unchanged; cache_hit_ratio stays a float even at 100.0.
TEST(PostgresFigures, MetricsObjectHoldsEveryKeyAndNullLags) {
  PostgresMetrics m;
  m.numbackends = -5;
  m.cache_hit_ratio = 100.0;
  m.replay_lag_seconds = std::nan("");
  const json out = to_json(m);
  std::vector<std::string> keys;
  for (const auto& item : out.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "blks_hit", "blks_read", "cache_hit_ratio", "conflicts", "database_size_bytes", "deadlocks",
                      "is_replica", "max_connections", "numbackends", "replay_lag_bytes", "replay_lag_seconds",
                      "temp_bytes", "temp_files", "tup_deleted", "tup_fetched", "tup_inserted", "tup_returned",
                      "tup_updated", "uptime_seconds", "xact_commit", "xact_rollback"}));
  EXPECT_TRUE(out["replay_lag_bytes"].is_null());
  EXPECT_TRUE(out["replay_lag_seconds"].is_null());
  EXPECT_EQ(out["numbackends"], json(std::int64_t{-5}));
  EXPECT_TRUE(out["cache_hit_ratio"].is_number_float());

  m.replay_lag_bytes = 4096;
  m.replay_lag_seconds = 0.25;
  const json lagging = to_json(m);
  EXPECT_EQ(lagging["replay_lag_bytes"], json(std::int64_t{4096}));
  EXPECT_EQ(lagging["replay_lag_seconds"], json(0.25));
}

// Newlines and tabs fold into single spaces and trailing space is dropped. Every occurrence of the
// password, even inside a longer word, becomes eight asterisks; an empty password changes nothing.
TEST(PostgresClientText, ClientMessagesBecomeOneLineWithoutThePassword) {
  EXPECT_EQ(one_line_client_text("connection to server failed: Connection refused\n\tIs the server running?\n",
                                 std::nullopt),
            "connection to server failed: Connection refused Is the server running?");
  EXPECT_EQ(one_line_client_text("bad password hunter2 for hunter2x\n", std::string("hunter2")),
            "bad password ******** for ********x");
  EXPECT_EQ(one_line_client_text("nothing secret", std::string()), "nothing secret");
}

}  // namespace
}  // namespace moxtrellan::collector::postgres
