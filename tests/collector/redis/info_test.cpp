/*
 * Tests the INFO text handling in collector/redis/info. parse_info turns the reply's lines into an
 * InfoMap, or into an error with a text and an out_of_step flag. info_i64, info_string and
 * parse_keyspace_line read single values from it. metrics_from_info and to_json build the JSON
 * document the collector reports. The metrics helper chains parse, build and serialise in that
 * order, so the document tests see exactly what the collector would report for a given text.
 */
#include "collector/redis/info.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace moxtrellan::collector::redis {
namespace {

using nlohmann::json;

// Only for texts that parse: value() is taken on the parse result without a check.
json metrics(const std::string& info_text) { return to_json(metrics_from_info(parse_info(info_text).value())); }

TEST(RedisInfoText, CarriageReturnsHeadersAndBlankLinesDoNotChangeTheMap) {
  const std::string lf = "# Server\nredis_version:7.0.15\n\nrole:master\nmaster_link_status:a:b:c\n   \nno colon\n";
  const std::string crlf =
      "# Server\r\nredis_version:7.0.15\r\n\r\nrole:master\r\nmaster_link_status:a:b:c\r\n   \r\nno colon\r\n";
  // Only the first colon splits key from value, so "a:b:c" stays whole. The header, the blank
  // line, the whitespace-only line and the line without a colon add no entry.
  const InfoMap expected{{"master_link_status", "a:b:c"}, {"redis_version", "7.0.15"}, {"role", "master"}};
  EXPECT_EQ(parse_info(lf), expected);
  EXPECT_EQ(parse_info(crlf), expected);
  // Spaces around the line do not make a different key, and a repeated key keeps its last value:
  // 6, not 5.
  EXPECT_EQ(parse_info("  used_memory:5 \nused_memory:6"), (InfoMap{{"used_memory", "6"}}));
}

// Only what the collector reports is kept, however many other fields the reply lists; a
// reply that lists more keyspace entries than any server has databases is refused.
TEST(RedisInfoText, KeepsOnlyReportedKeysAndBoundsTheKeyspace) {
  std::string text = "redis_version:7.0.15\nrun_id:abc\n";
  for (int i = 0; i < 50'000; ++i) text += fmt::format("field{}:1\n", i);
  for (std::size_t db = 0; db < kMaxKeyspaceEntries; ++db) text += fmt::format("db{}:keys=1\n", db);
  text += "db0:keys=2,expires=1\n";  // again: replaces the first, no entry of its own
  const auto info = parse_info(text);
  ASSERT_TRUE(info) << info.error().text;
  // The map holds the kMaxKeyspaceEntries db entries plus redis_version. None of the 50,000 fieldN
  // lines are kept.
  EXPECT_EQ(info->size(), kMaxKeyspaceEntries + 1);
  EXPECT_EQ(info->at("redis_version"), "7.0.15");
  EXPECT_EQ(info->at("db0"), "keys=2,expires=1");
  EXPECT_FALSE(info->contains("run_id"));

  // A db key not yet listed pushes the count past the bound. The whole parse then fails, instead
  // of the extra entry being dropped.
  const auto one_more = parse_info(text + "db10000:keys=1\n");
  ASSERT_FALSE(one_more);
  EXPECT_EQ(one_more.error().text, "the reply lists more than 10000 keyspace entries");
}

// A reported text holds at most kMaxTextBytes: one longer refuses the reply, whichever of
// the six it is and whatever bytes it holds, and only its last value counts.
TEST(RedisInfoText, ReportedTextsAreBounded) {
  const std::string at_bound(kMaxTextBytes, '\x01');
  const std::string past_bound = at_bound + "x";
  for (const char* key :
       {"redis_version", "redis_mode", "maxmemory_policy", "rdb_last_bgsave_status", "role", "master_link_status"}) {
    SCOPED_TRACE(key);
    const auto kept = parse_info(fmt::format("{}:{}\n", key, at_bound));
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(kept->at(key), at_bound);

    // The refusal holds after a valid redis_version line, and the error names the key with the
    // bound.
    const auto refused = parse_info(fmt::format("redis_version:7.2.4\n{}:{}\n", key, past_bound));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, fmt::format("the value of {} is longer than 256 bytes", key));

    // The overlong value is replaced by "ok" before any check counts, so the bound applies to each
    // key's last value only.
    const auto replaced = parse_info(fmt::format("{0}:{1}\n{0}:ok\n", key, past_bound));
    ASSERT_TRUE(replaced) << replaced.error().text;
    EXPECT_EQ(replaced->at(key), "ok");
  }
  // Figures are read as numbers, however long.
  EXPECT_TRUE(parse_info("used_memory:" + std::string(100'000, '9') + "\n"));
}

// A reply without a single "key:value" line (a status that answered another command, say)
// is no INFO text: refused as out of step. The other refusals leave the connection in step.
TEST(RedisInfoText, AReplyWithoutAnyFieldIsNoInfoText) {
  // The empty string and a text of only headers, blank and blank-looking lines count as "no INFO
  // text" too.
  for (const char* text : {"OK", "", "PONG\r\n", "# Server\r\n\r\n# Clients: 1\r\n   \r\n"}) {
    const auto refused = parse_info(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().text, "the reply is no INFO text") << text;
    EXPECT_TRUE(refused.error().out_of_step) << text;
  }
  // There is no newline at the end, yet the line still counts. The refusal comes from the bound,
  // not from the reply's shape.
  const auto overlong = parse_info("role:" + std::string(kMaxTextBytes + 1, 'x'));
  ASSERT_FALSE(overlong);
  EXPECT_FALSE(overlong.error().out_of_step);
}

TEST(RedisInfoText, IntegerValues) {
  struct Case {
    const char* value;
    std::int64_t expected;
  };
  // Anything that is not a whole int64 reads as 0: out-of-range values are not clamped, and a lone
  // sign, a doubled sign or a space after the sign is refused.
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},  // out of range
      {"1024B", 0},                // trailing letters
      {"1.5", 0},
      {"", 0},
      {"+", 0},
      {"+-5", 0},
      {"- 5", 0},
  };
  for (const auto& c : cases) {
    const InfoMap info{{"used_memory", c.value}};
    EXPECT_EQ(info_i64(info, "used_memory"), c.expected) << "value " << c.value;
  }
  // A missing key reads as 0 for numbers and as nullopt for texts, so a 0 cannot tell a missing
  // figure from a zero one.
  EXPECT_EQ(info_i64({}, "used_memory"), 0);
  EXPECT_EQ(info_string({}, "role"), std::nullopt);
}

TEST(RedisInfoText, KeyspaceEntries) {
  // Fields may come in any order, and extra ones such as avg_ttl are skipped. An entry is {db,
  // keys, expires}.
  EXPECT_EQ(parse_keyspace_line("db10", "keys=5,expires=1,avg_ttl=0"), (RedisKeyspaceEntry{10, 5, 1}));
  EXPECT_EQ(parse_keyspace_line("db+3", "expires=2,keys=7"), (RedisKeyspaceEntry{3, 7, 2}));
  EXPECT_EQ(parse_keyspace_line("db4294967295", "keys=1"), (RedisKeyspaceEntry{4294967295U, 1, 0}));
  // A field that is not a number reads as 0 without refusing the entry. Fields without "=" or
  // without a name are skipped.
  EXPECT_EQ(parse_keyspace_line("db1", "keys=many,expires=4"), (RedisKeyspaceEntry{1, 0, 4}));
  EXPECT_EQ(parse_keyspace_line("db1", "keys,subexpiry=3,=9"), (RedisKeyspaceEntry{1, 0, 0}));
  // The index must be all digits, an optional "+" aside, and at most 4294967295. A minus, a space,
  // a prefix, a suffix or no digits at all gives nullopt.
  for (const char* key : {"dbx", "db-1", "db", "db4294967296", "db 1", "xdb1", "db1a"}) {
    EXPECT_EQ(parse_keyspace_line(key, "keys=1,expires=1"), std::nullopt) << key;
  }
}

TEST(RedisMetricsDocument, EveryFieldFromARealisticInfo) {
  // The figures read as they stand each have a value of their own, so that no key can show
  // another one's figure.
  const std::string info =
      "# Server\r\nredis_version:7.0.15\r\nredis_mode:standalone\r\nuptime_in_seconds:3600\r\n"
      "# Clients\r\nconnected_clients:7\r\nblocked_clients:6\r\nmaxclients:10000\r\n"
      "# Memory\r\nused_memory:512\r\nused_memory_rss:2048\r\nused_memory_peak:1000\r\nmaxmemory:1024\r\n"
      "maxmemory_policy:allkeys-lru\r\nmem_fragmentation_ratio:1.25\r\n"
      "# Persistence\r\nrdb_changes_since_last_save:12\r\nrdb_last_save_time:1700000000\r\n"
      "rdb_last_bgsave_status:ok\r\naof_enabled:1\r\naof_last_rewrite_time_sec:-1\r\n"
      "# Stats\r\ntotal_connections_received:100\r\ntotal_commands_processed:5000\r\n"
      "instantaneous_ops_per_sec:15\r\ntotal_net_input_bytes:123456\r\ntotal_net_output_bytes:654321\r\n"
      "rejected_connections:2\r\nexpired_keys:4\r\nevicted_keys:8\r\nkeyspace_hits:3\r\nkeyspace_misses:1\r\n"
      "# Replication\r\nrole:slave\r\nmaster_link_status:up\r\nmaster_last_io_seconds_ago:2\r\n"
      "connected_slaves:0\r\nmaster_repl_offset:99\r\n"
      "# Keyspace\r\ndb10:keys=5,expires=1,avg_ttl=0\r\ndb2:keys=7,expires=0,avg_ttl=0\r\n";
  // Keyspace entries are sorted by index as a number: db2 before db10, although db10 comes first
  // in the text. cache_hit_ratio is 3 / (3 + 1) * 100 = 75.0. memory_used_pct is 512 / 1024 * 100
  // = 50.0. The totals are 5 + 7 = 12 keys and 1 + 0 = 1 expires over 2 databases. The replica
  // fields are kept because role is "slave".
  const json expected = {
      {"aof_enabled", true},
      {"aof_last_rewrite_time_sec", -1},
      {"blocked_clients", 6},
      {"cache_hit_ratio", 75.0},
      {"connected_clients", 7},
      {"connected_slaves", 0},
      {"db_count", 2},
      {"evicted_keys", 8},
      {"expired_keys", 4},
      {"instantaneous_ops_per_sec", 15},
      {"keyspace",
       json::array({json{{"db", 2U}, {"expires", 0}, {"keys", 7}}, json{{"db", 10U}, {"expires", 1}, {"keys", 5}}})},
      {"keyspace_hits", 3},
      {"keyspace_misses", 1},
      {"master_last_io_seconds_ago", 2},
      {"master_link_status", "up"},
      {"master_repl_offset", 99},
      {"maxclients", 10000},
      {"maxmemory", 1024},
      {"maxmemory_policy", "allkeys-lru"},
      {"mem_fragmentation_ratio", 1.25},
      {"memory_used_pct", 50.0},
      {"rdb_changes_since_last_save", 12},
      {"rdb_last_bgsave_status", "ok"},
      {"rdb_last_save_time", 1700000000},
      {"redis_mode", "standalone"},
      {"redis_version", "7.0.15"},
      {"rejected_connections", 2},
      {"role", "slave"},
      {"total_commands_processed", 5000},
      {"total_connections_received", 100},
      {"total_expires", 1},
      {"total_keys", 12},
      {"total_net_input_bytes", 123456},
      {"total_net_output_bytes", 654321},
      {"uptime_in_seconds", 3600},
      {"used_memory", 512},
      {"used_memory_peak", 1000},
      {"used_memory_rss", 2048},
  };
  const json got = metrics(info);
  EXPECT_EQ(got, expected) << got.dump(2);
  // The index is an unsigned number, and the ratio is a float even when it is whole.
  EXPECT_TRUE(got["keyspace"][0]["db"].is_number_unsigned());
  EXPECT_TRUE(got["cache_hit_ratio"].is_number_float());
}

// Any field makes an INFO text, reported or not.
TEST(RedisMetricsDocument, AnInfoWithoutReportedFieldsGivesTheDefaults) {
  const json got = metrics("# Server\r\nrun_id:abc\r\n");
  // The document always has 38 keys, as in the live server test. A hit ratio with no lookups is
  // 100, and memory_used_pct is null without maxmemory. The replica fields are null unless role is
  // "slave". Texts default to "", and fragmentation defaults to 0.0 kept as a float.
  EXPECT_EQ(got.size(), 38U);
  EXPECT_EQ(got["cache_hit_ratio"], 100.0);
  EXPECT_TRUE(got["memory_used_pct"].is_null());
  EXPECT_EQ(got["role"], "unknown");
  EXPECT_TRUE(got["master_link_status"].is_null());
  EXPECT_TRUE(got["master_last_io_seconds_ago"].is_null());
  EXPECT_EQ(got["keyspace"], json::array());
  EXPECT_EQ(got["total_keys"], 0);
  EXPECT_EQ(got["total_expires"], 0);
  EXPECT_EQ(got["db_count"], 0);
  EXPECT_EQ(got["mem_fragmentation_ratio"], 0.0);
  EXPECT_TRUE(got["mem_fragmentation_ratio"].is_number_float());
  EXPECT_EQ(got["aof_enabled"], false);
  for (const char* text : {"redis_version", "redis_mode", "maxmemory_policy", "rdb_last_bgsave_status"}) {
    EXPECT_EQ(got[text], "") << text;
  }
}

TEST(RedisMetricsDocument, DerivedFigures) {
  struct Case {
    const char* info;
    const char* key;
    json expected;
  };
  // No lookups give 100. Hits plus misses past INT64_MAX still give 50. A maxmemory of 0 or below
  // gives null. Only aof_enabled equal to 1 ("+1" included) is true. Fragmentation that is not a
  // number reads 0.0, while infinity becomes null. The replica fields need role exactly "slave",
  // lowercase. master_last_io_seconds_ago keeps -1 but is null when missing or not a number. A
  // keyspace sum past INT64_MAX stays at INT64_MAX.
  const Case cases[] = {
      {"keyspace_hits:0\nkeyspace_misses:0", "cache_hit_ratio", 100.0},
      {"keyspace_hits:1\nkeyspace_misses:2", "cache_hit_ratio", 1.0 / 3.0 * 100.0},
      {"keyspace_hits:9223372036854775807\nkeyspace_misses:9223372036854775807", "cache_hit_ratio", 50.0},
      {"maxmemory:0\nused_memory:5", "memory_used_pct", nullptr},
      {"maxmemory:-1\nused_memory:5", "memory_used_pct", nullptr},
      {"aof_enabled:0", "aof_enabled", false},
      {"aof_enabled:2", "aof_enabled", false},
      {"aof_enabled:+1", "aof_enabled", true},
      {"mem_fragmentation_ratio:abc", "mem_fragmentation_ratio", 0.0},
      {"mem_fragmentation_ratio:inf", "mem_fragmentation_ratio", nullptr},
      {"mem_fragmentation_ratio:+2.5e1", "mem_fragmentation_ratio", 25.0},
      {"used_memory:100k", "used_memory", 0},
      {"role:master\nmaster_link_status:up\nmaster_last_io_seconds_ago:1", "master_link_status", nullptr},
      {"role:master\nmaster_link_status:up\nmaster_last_io_seconds_ago:1", "master_last_io_seconds_ago", nullptr},
      {"role:Slave\nmaster_link_status:up", "master_link_status", nullptr},
      {"role:slave\nmaster_link_status:up", "master_link_status", "up"},
      {"role:slave\nmaster_link_status:up", "master_last_io_seconds_ago", nullptr},
      {"role:slave\nmaster_last_io_seconds_ago:-1", "master_last_io_seconds_ago", -1},
      {"role:slave\nmaster_last_io_seconds_ago:x", "master_last_io_seconds_ago", nullptr},
      {"db0:keys=9223372036854775807,expires=0\ndb1:keys=1,expires=0", "total_keys", INT64_MAX},
  };
  for (const auto& c : cases) {
    const json got = metrics(c.info);
    EXPECT_EQ(got[c.key], c.expected) << c.info << " -> " << c.key;
  }
}

}  // namespace
}  // namespace moxtrellan::collector::redis
