/*
 * Tests the MySQL collector's pure parts without a server. Rows of SHOW GLOBAL STATUS become a
 * name-to-text map, and its values are read as unsigned numbers. The status and variables maps and
 * a replication state are turned into one metrics record, whose JSON must hold exactly the
 * expected keys. Replication rows are read under both the older and the newer column names. A
 * scripted runner answers statements from a table and records what was asked, which checks the
 * order of queries in a full cycle, the fallback between the two replication statements, and which
 * failures end the cycle.
 */
#include "collector/mysql/metrics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <vector>

namespace moxtrellan::collector::mysql {
namespace {

using nlohmann::json;

// Shapes rows the way SHOW GLOBAL STATUS and SHOW GLOBAL VARIABLES return them: a name column,
// then a value column.
QueryResult name_value_rows(std::vector<std::vector<Cell>> rows) {
  return QueryResult{{"Variable_name", "Value"}, std::move(rows)};
}

// A result with the given columns and a single row.
QueryResult replication_row(std::vector<std::string> columns, std::vector<Cell> row) {
  return QueryResult{std::move(columns), {std::move(row)}};
}

TEST(MysqlStatus, RowsBecomeAMapAndValuesReadAsUnsignedDecimals) {
  // Of the 15 rows, four leave no entry of their own: the repeated Uptime, the row without a
  // value, the NULL name and the NULL value. That leaves 11.
  auto map = status_map_from_rows(name_value_rows({
      {"Uptime", "10"},
      {"Uptime", "11"},           // a repeated name replaces the earlier value
      {"Short"},                  // no value column
      {std::nullopt, "5"},        // NULL name
      {"Null_value", std::nullopt},
      {"Plus", "+7"},
      {"Max", "18446744073709551615"},
      {"Over", "18446744073709551616"},
      {"Negative", "-1"},
      {"Word", "ON"},
      {"Fraction", "1.5"},
      {"Blank", " 5"},
      {"Empty", ""},
      {"Two_signs", "+-5"},
      {"Only_sign", "+"},
  }));
  EXPECT_EQ(map.count("Short"), 0u);
  EXPECT_EQ(map.count("Null_value"), 0u);
  EXPECT_EQ(map.size(), 11u);

  // Only plain unsigned decimals, with an optional leading '+', read as numbers. "Over" is 2^64,
  // one past the largest uint64, and gives 0 rather than a held maximum. A name that is absent
  // also gives 0.
  const std::map<std::string, std::uint64_t> expected = {
      {"Uptime", 11}, {"Plus", 7},      {"Max", std::numeric_limits<std::uint64_t>::max()},
      {"Over", 0},    {"Negative", 0},  {"Word", 0},
      {"Fraction", 0}, {"Blank", 0},    {"Empty", 0},
      {"Two_signs", 0}, {"Only_sign", 0}, {"Absent", 0},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(mysql_status_u64(map, name), value) << name;
  EXPECT_EQ(mysql_status_u64(map, "uptime"), 0u) << "names are compared exactly";
}

TEST(MysqlStatus, EveryCounterLandsUnderItsOwnKey) {
  // Each counter a value of its own, so that no key can show another counter's figure.
  const StatusMap status = {
      {"Bytes_received", "1"},
      {"Bytes_sent", "2"},
      {"Com_delete", "3"},
      {"Com_insert", "4"},
      {"Com_select", "5"},
      {"Com_update", "6"},
      {"Connections", "7"},
      {"Innodb_buffer_pool_pages_free", "8"},
      {"Innodb_buffer_pool_pages_total", "9"},
      {"Innodb_buffer_pool_read_requests", "10"},
      {"Innodb_buffer_pool_reads", "11"},
      {"Innodb_row_lock_time", "12"},
      {"Innodb_row_lock_waits", "13"},
      {"Queries", "14"},
      {"Questions", "15"},
      {"Slow_queries", "16"},
      {"Threads_connected", "17"},
      {"Threads_running", "18"},
      {"Uptime", "19"},
      {"max_connections", "99"},  // read from the variables only
  };
  // Innodb_row_lock_time is published as innodb_row_lock_time_ms. The four replication keys come
  // from the ReplicationState argument, not from the status map.
  const json expected = {
      {"bytes_received", 1},
      {"bytes_sent", 2},
      {"com_delete", 3},
      {"com_insert", 4},
      {"com_select", 5},
      {"com_update", 6},
      {"connections", 7},
      {"innodb_buffer_pool_pages_free", 8},
      {"innodb_buffer_pool_pages_total", 9},
      {"innodb_buffer_pool_read_requests", 10},
      {"innodb_buffer_pool_reads", 11},
      {"innodb_row_lock_time_ms", 12},
      {"innodb_row_lock_waits", 13},
      {"is_replica", true},
      {"max_connections", 20},
      {"queries", 14},
      {"questions", 15},
      {"seconds_behind_master", 21},
      {"slave_io_running", true},
      {"slave_sql_running", false},
      {"slow_queries", 16},
      {"threads_connected", 17},
      {"threads_running", 18},
      {"uptime", 19},
  };
  // The state's fields are is_replica, seconds behind, IO running and SQL running. max_connections
  // is 20 from the variables map, not 99 from the status map.
  const auto metrics = metrics_from_maps(status, {{"max_connections", "20"}}, ReplicationState{true, 21, true, false});
  EXPECT_EQ(to_json(metrics), expected) << to_json(metrics).dump(2);
}

TEST(MysqlReplication, FirstRowGivesTheThreeFields) {
  const std::vector<std::string> columns = {"Slave_IO_State", "Slave_IO_Running", "Slave_SQL_Running",
                                            "Seconds_Behind_Master"};
  struct Case {
    std::vector<Cell> row;
    ReplicationState expected;
  };
  // Only the exact text "Yes" is true: "yes" and "Connecting" are false and NULL stays unknown. A
  // signed whole number gives the delay, so "-3" is kept. "+-4", "soon" and a number past the
  // int64 range give no delay.
  const Case cases[] = {
      {{"", "Yes", "Yes", "12"}, {true, 12, true, true}},
      {{"", "No", "yes", "0"}, {true, 0, false, false}},
      {{"", "Connecting", "Yes", std::nullopt}, {true, std::nullopt, false, true}},
      {{"", std::nullopt, std::nullopt, "-3"}, {true, -3, std::nullopt, std::nullopt}},
      {{"", "Yes", "Yes", "+4"}, {true, 4, true, true}},
      {{"", "Yes", "Yes", "+-4"}, {true, std::nullopt, true, true}},
      {{"", "Yes", "Yes", "soon"}, {true, std::nullopt, true, true}},
      {{"", "Yes", "Yes", "99999999999999999999"}, {true, std::nullopt, true, true}},
  };
  for (const auto& c : cases) {
    // A second row with different values is appended; only the first row may count.
    QueryResult result{columns, {c.row, {"", "No", "No", "1"}}};
    EXPECT_EQ(replication_from_result(result), c.expected);
  }

  // MySQL 8 names the columns anew; an older name that is there wins, even when NULL.
  struct Named {
    std::vector<std::string> columns;
    std::vector<Cell> row;
    ReplicationState expected;
  };
  // The first case has only the newer names, and they are read. In the second, the older names are
  // present and win: the NULL Slave_IO_Running gives unknown and the delay is 3, not 9. In the
  // third, a row with neither running column still marks a replica, with all three fields unknown.
  const Named named[] = {
      {{"Replica_IO_Running", "Replica_SQL_Running", "Seconds_Behind_Source"},
       {"Yes", "No", "7"},
       {true, 7, true, false}},
      {{"Slave_IO_Running", "Replica_IO_Running", "Seconds_Behind_Master", "Seconds_Behind_Source"},
       {std::nullopt, "Yes", "3", "9"},
       {true, 3, std::nullopt, std::nullopt}},
      {{"Replica_IO_State", "Source_Host"}, {"", "db1"}, {true, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : named) EXPECT_EQ(replication_from_result(replication_row(c.columns, c.row)), c.expected);

  // No rows means no replica: the default state.
  EXPECT_EQ(replication_from_result(QueryResult{columns, {}}), ReplicationState{});
}

// Answers statements from a table; statements it does not know fail with their text.
struct ScriptedServer {
  // std::less<> lets find take the string_view from the runner without building a std::string.
  std::map<std::string, tl::expected<QueryResult, std::string>, std::less<>> answers;
  // Each statement in the order it was asked, including the ones that failed.
  std::vector<std::string> asked;

  QueryRunner runner() {
    // The lambda holds this, so the ScriptedServer must outlive every call through the runner.
    return [this](std::string_view sql) -> tl::expected<QueryResult, std::string> {
      asked.emplace_back(sql);
      auto it = answers.find(sql);
      if (it == answers.end()) return tl::unexpected(fmt::format("You have an error in your SQL syntax near '{}'", sql));
      return it->second;
    };
  }
};

// Keys into the answer table, matched byte for byte against what query_metrics sends.
constexpr std::string_view kStatus = "SHOW GLOBAL STATUS";
constexpr std::string_view kVariables = "SHOW GLOBAL VARIABLES WHERE Variable_name = 'max_connections'";
constexpr std::string_view kReplica = "SHOW REPLICA STATUS";
constexpr std::string_view kSlave = "SHOW SLAVE STATUS";

ScriptedServer primary_server() {
  ScriptedServer server;
  // The status rows also hold a max_connections of 1, which must lose to the 151 from the
  // variables query.
  server.answers.emplace(kStatus, name_value_rows({{"Connections", "5"},
                                                   {"Innodb_row_lock_time", "250"},
                                                   {"Com_select", "9"},
                                                   {"Uptime", "3600"},
                                                   {"max_connections", "1"}}));
  server.answers.emplace(kVariables, name_value_rows({{"max_connections", "151"}}));
  return server;
}

TEST(MysqlCycle, ReadsStatusVariablesAndAPrimaryServer) {
  auto server = primary_server();
  // SHOW SLAVE STATUS would report a running replica, but the empty answer to SHOW REPLICA STATUS
  // means it is never asked.
  server.answers.emplace(kReplica, QueryResult{{"Slave_IO_Running"}, {}});
  server.answers.emplace(kSlave, replication_row({"Slave_IO_Running"}, {"Yes"}));

  auto metrics = query_metrics(server.runner());
  ASSERT_TRUE(metrics.has_value()) << metrics.error();
  // An empty answer to the first replication statement settles it: the second is not asked.
  EXPECT_EQ(server.asked, (std::vector<std::string>{std::string(kStatus), std::string(kVariables), std::string(kReplica)}));

  // Counters missing from the status rows read 0. With no replica, the three replication details
  // are null.
  const json expected = {
      {"bytes_received", 0},
      {"bytes_sent", 0},
      {"com_delete", 0},
      {"com_insert", 0},
      {"com_select", 9},
      {"com_update", 0},
      {"connections", 5},
      {"innodb_buffer_pool_pages_free", 0},
      {"innodb_buffer_pool_pages_total", 0},
      {"innodb_buffer_pool_read_requests", 0},
      {"innodb_buffer_pool_reads", 0},
      {"innodb_row_lock_time_ms", 250},
      {"innodb_row_lock_waits", 0},
      {"is_replica", false},
      {"max_connections", 151},
      {"queries", 0},
      {"questions", 0},
      {"seconds_behind_master", nullptr},
      {"slave_io_running", nullptr},
      {"slave_sql_running", nullptr},
      {"slow_queries", 0},
      {"threads_connected", 0},
      {"threads_running", 0},
      {"uptime", 3600},
  };
  EXPECT_EQ(to_json(*metrics), expected);
}

TEST(MysqlCycle, FallsBackToTheOlderReplicationStatementAndToNoReplica) {
  {
    // SHOW REPLICA STATUS fails as unknown, so SHOW SLAVE STATUS is asked next and its row gives
    // the state.
    auto server = primary_server();  // knows no "SHOW REPLICA STATUS"
    server.answers.emplace(kSlave, replication_row({"Slave_IO_Running", "Slave_SQL_Running", "Seconds_Behind_Master"},
                                                   {"Yes", "No", "42"}));
    auto metrics = query_metrics(server.runner());
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(metrics->replication, (ReplicationState{true, 42, true, false}));
  }
  {
    auto server = primary_server();  // neither statement allowed
    // Both replication statements fail, yet the cycle still succeeds: it reports no replica and
    // keeps the status counters.
    auto metrics = query_metrics(server.runner());
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(server.asked.back(), kSlave);
    EXPECT_EQ(metrics->replication, ReplicationState{});
    EXPECT_EQ(metrics->connections, 5u);
  }
}

TEST(MysqlCycle, AMysql8ReplicaReportsItsStateUnderTheNewColumnNames) {
  auto server = primary_server();
  // The MySQL 8 row is padded with unrelated columns, so the reader must find its fields by name,
  // not by position.
  server.answers.emplace(kReplica, replication_row({"Replica_IO_State", "Source_Host", "Source_User", "Source_Port",
                                                    "Replica_IO_Running", "Replica_SQL_Running", "Last_Errno",
                                                    "Seconds_Behind_Source", "Source_SSL_Verify_Server_Cert"},
                                                   {"Waiting for source to send event", "10.0.0.1", "repl", "3306",
                                                    "Yes", "Yes", "0", "12", "No"}));
  auto metrics = query_metrics(server.runner());
  ASSERT_TRUE(metrics.has_value()) << metrics.error();
  const auto value = to_json(*metrics);
  EXPECT_EQ(value["is_replica"], true);
  EXPECT_EQ(value["seconds_behind_master"], 12);
  EXPECT_EQ(value["slave_io_running"], true);
  EXPECT_EQ(value["slave_sql_running"], true);
}

TEST(MysqlCycle, AFailedStatusOrVariablesQueryEndsTheCycleWithTheClientText) {
  for (auto failing : {kStatus, kVariables}) {
    auto server = primary_server();
    // The old answer is erased first, because emplace keeps an existing key's value.
    server.answers.erase(server.answers.find(failing));
    server.answers.emplace(failing, tl::unexpected(std::string("Lost connection to server during query")));
    auto metrics = query_metrics(server.runner());
    ASSERT_FALSE(metrics.has_value());
    // The runner's error text comes back unchanged as the cycle's error.
    EXPECT_EQ(metrics.error(), "Lost connection to server during query");
  }
}

}  // namespace
}  // namespace moxtrellan::collector::mysql
