// The collector against a real PostgreSQL 15 server started for this suite.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <limits>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "collector/postgres/connection.hpp"
#include "collector/postgres/metrics.hpp"
#include "collector/postgres/postgres_collector.hpp"
#include "collector/postgres/postgres_server.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/stop_midway.hpp"
#include "testkit/tcp_relay.hpp"

namespace moxtrellan::collector::postgres {
namespace {

using testkit::count_containing;
using testkit::LogCapture;
using nlohmann::json;
using testkit::PostgresServer;

// Two passwords for two roles stored with different hashing methods, so both ways of logging in
// are exercised.
constexpr const char* kScramPassword = "scram-Pa55word";
constexpr const char* kMd5Password = "md5-Pa55word";

class PostgresCollectorTest : public ::testing::Test {
 protected:
  // Starts no server when the PostgreSQL 15 binaries are absent; SetUp then skips each test.
  static void SetUpTestSuite() {
    if (!PostgresServer::bin_dir()) return;
    auto started = PostgresServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    ASSERT_TRUE(server_->create_role("monitor", kScramPassword, "scram-sha-256"));
    ASSERT_TRUE(server_->create_role("legacy", kMd5Password, "md5"));
    // pg_monitor lets both roles read the statistics views the collector queries.
    ASSERT_TRUE(server_->execute("GRANT pg_monitor TO monitor, legacy"));
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!PostgresServer::bin_dir()) GTEST_SKIP() << "PostgreSQL 15 is not installed (/usr/lib/postgresql/15/bin)";
    ASSERT_NE(server_, nullptr);
  }

  // No database key is given, so the collector uses its default database.
  static json settings(std::string user = "monitor", std::string password = kScramPassword) {
    return json{{"host", "127.0.0.1"}, {"port", server_->port()}, {"user", user}, {"password", password}};
  }
  // Records a non-fatal failure and returns nullptr when creation fails, so callers need only
  // check for null.
  static std::unique_ptr<Collector> create(const json& s) {
    auto created = PostgresCollectorFactory().create(s, {});
    EXPECT_TRUE(created) << created.error().display();
    return created ? std::move(*created) : nullptr;
  }
  // A connection made apart from the collector, used to check what the server sees.
  static PostgresConnection open_as_monitor() {
    auto c = PostgresConnection::open(
        PostgresConfig{"127.0.0.1", static_cast<std::uint16_t>(server_->port()), "monitor", kScramPassword, "postgres"});
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }

  static std::unique_ptr<PostgresServer> server_;
};

std::unique_ptr<PostgresServer> PostgresCollectorTest::server_;

// One test case per server start where possible: each case runs in its own process.
TEST_F(PostgresCollectorTest, CollectsThePrimaryFiguresOfTheConfiguredDatabase) {
  LogCapture capture;
  // Runs the same checks once for each way of logging in.
  for (const auto& [user, password] : {std::pair{"monitor", kScramPassword}, std::pair{"legacy", kMd5Password}}) {
    SCOPED_TRACE(user);
    const auto collector = create(settings(user, password));
    ASSERT_NE(collector, nullptr);
    EXPECT_EQ(collector->metadata().display_name, "PostgreSQL Database");
    EXPECT_EQ(collector->health_check(), HealthStatus::healthy());
    const auto collected = collector->collect();
    ASSERT_TRUE(collected) << collected.error().display();
    const json& m = *collected;
    EXPECT_EQ(m.size(), 21U);
    EXPECT_EQ(m["max_connections"], json(30)) << "from the suite's server settings";
    EXPECT_EQ(m["is_replica"], json(false));
    // On a primary the replication lags are JSON null, not zero.
    EXPECT_TRUE(m["replay_lag_bytes"].is_null());
    EXPECT_TRUE(m["replay_lag_seconds"].is_null());
    EXPECT_GE(m["numbackends"].get<std::int64_t>(), 1);
    EXPECT_GE(m["uptime_seconds"].get<std::int64_t>(), 0);
    EXPECT_TRUE(m["cache_hit_ratio"].is_number_float());
    const double ratio = m["cache_hit_ratio"].get<double>();
    // The hit ratio is given as a percentage, between 0 and 100.
    EXPECT_TRUE(ratio >= 0.0 && ratio <= 100.0) << ratio;
    for (const char* key : {"xact_commit", "tup_returned", "blks_hit", "temp_bytes", "deadlocks"}) {
      EXPECT_TRUE(m[key].is_number_integer()) << key;
    }
    ASSERT_TRUE(collector->shutdown());
    // shutdown only logs; the connection stays open, so collect still works afterwards.
    EXPECT_TRUE(collector->collect()) << "shutting down leaves the connection open";
  }
  const auto lines = capture.take();
  // One connection line for each of the two collectors created in the loop.
  EXPECT_EQ(count_containing(lines, fmt::format("DEBUG moxtrellan_agent::collector::postgres: Connected to "
                                                "PostgreSQL at 127.0.0.1:{}",
                                                server_->port())),
            2U);
  EXPECT_EQ(count_containing(lines, "DEBUG moxtrellan_agent::collector::postgres: PostgreSQL collector shutting down"),
            2U);

  // The statistics row is that of the configured database.
  ASSERT_TRUE(server_->execute("CREATE TABLE filler AS SELECT generate_series(1, 20000) AS n"));
  ASSERT_TRUE(server_->execute("CREATE DATABASE appdb"));
  json in_app = settings();
  in_app["database"] = "appdb";
  const auto app_collector = create(in_app);
  ASSERT_NE(app_collector, nullptr);
  const auto collected = app_collector->collect();
  ASSERT_TRUE(collected) << collected.error().display();
  PostgresConnection other = open_as_monitor();
  const auto sizes = other.query_one(
      "SELECT pg_database_size('appdb')::int8 as app, pg_database_size('postgres')::int8 as main");
  ASSERT_TRUE(sizes) << sizes.error();
  // If the two sizes were equal the check below could not tell the databases apart.
  ASSERT_NE(sizes->get_int8("app"), sizes->get_int8("main"));
  EXPECT_EQ((*collected)["database_size_bytes"], json(*sizes->get_int8("app")));

  // A host beginning with "/" is the directory of the server's local socket.
  const auto local = create(json{{"host", server_->socket_dir()}, {"port", server_->port()}});
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->collect());
}

TEST_F(PostgresCollectorTest, FailedConnectionsAreInitErrorsThatNeverShowThePassword) {
  const std::string wrong = "Wr0ng-Secret-Value";
  json refused = settings();
  // Nothing listens on port 1, so the connection is refused.
  refused["port"] = 1;
  json literal_db = settings();
  // Text that looks like a connection option stays part of the database name.
  literal_db["database"] = "postgres sslmode=require";
  const struct {
    json settings;
    std::string expected_part;
  } cases[] = {
      {settings("monitor", wrong), "password authentication failed for user \"monitor\""},
      {settings("nobody", wrong), "password authentication failed for user \"nobody\""},
      {refused, "Connection refused"},
      // The database name is a name, never read as further connection settings.
      {literal_db, "database \"postgres sslmode=require\" does not exist"},
  };
  for (const auto& c : cases) {
    const auto created = PostgresCollectorFactory().create(c.settings, {});
    ASSERT_FALSE(created) << c.settings.dump();
    EXPECT_EQ(created.error().kind(), CollectorError::Kind::Init);
    const std::string& text = created.error().message();
    // rfind(..., 0) == 0 checks that the message starts with this prefix.
    EXPECT_EQ(text.rfind("PostgreSQL connection failed: ", 0), 0U) << text;
    EXPECT_NE(text.find(c.expected_part), std::string::npos) << text;
    // The server's message is kept to a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find(wrong), std::string::npos) << text;
    EXPECT_EQ(text.find(kScramPassword), std::string::npos) << text;
  }
}

// A connection that the server ended while it was idle: the collection or health check
// that finds it so reports the end once, in the server's words, and runs over a new one.
TEST_F(PostgresCollectorTest, ALostConnectionIsReplacedInTheSameCycle) {
  // A separate role so that its sessions can be counted and ended without touching the monitor
  // role's connections.
  ASSERT_TRUE(server_->create_role("doomed", "d00med-pw"));
  ASSERT_TRUE(server_->execute("GRANT pg_monitor TO doomed"));
  const auto collector = create(settings("doomed", "d00med-pw"));
  ASSERT_NE(collector, nullptr);
  ASSERT_TRUE(collector->collect());
  // Counts the server's sessions for the role over a fresh connection; -1 means the count could
  // not be read.
  const auto sessions = [] {
    PostgresConnection admin = open_as_monitor();
    const auto row = admin.query_one("SELECT count(*) FROM pg_stat_activity WHERE usename = 'doomed'");
    EXPECT_TRUE(row) << row.error();
    return row ? *row->get_int8("count") : -1;
  };
  // Ends the collector's session; returns once the server has let it go.
  const auto terminate = [&] {
    ASSERT_TRUE(server_->execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'doomed'"));
    // Ending a backend does not happen at once; waiting stops the next call from running before
    // the session is gone.
    ASSERT_TRUE(testkit::wait_until([&] { return sessions() == 0; }, std::chrono::seconds(30)));
  };
  const std::string ended =
      "ERROR moxtrellan_agent::collector::postgres: PostgreSQL connection error: FATAL: terminating connection due "
      "to administrator command";

  LogCapture capture;
  terminate();
  // The collection succeeds although its connection was ended: it reconnects within the same call.
  const auto collected = collector->collect();
  EXPECT_TRUE(collected) << collected.error().display();
  terminate();
  EXPECT_EQ(collector->health_check(), HealthStatus::healthy());
  EXPECT_TRUE(collector->collect());
  // Exactly one session: the lost connection was replaced, not kept alongside a new one.
  EXPECT_EQ(sessions(), 1);
  // One error line for each lost connection, one found by collect and one by the health check.
  EXPECT_EQ(count_containing(capture.take(), ended), 2U);

  // A new connection that cannot be made fails each cycle, and is tried again the next.
  ASSERT_TRUE(server_->execute("ALTER ROLE doomed NOLOGIN"));
  terminate();
  const auto is_refusal = [](const std::string& text) {
    return text.starts_with("PostgreSQL connection failed: ") &&
           text.ends_with("FATAL:  role \"doomed\" is not permitted to log in");
  };
  // Two cycles, to show that each one tries to connect again instead of giving up after the first
  // refusal.
  for (int cycle = 0; cycle < 2; ++cycle) {
    const auto refused = collector->collect();
    ASSERT_FALSE(refused);
    // A failed reconnect after construction is a Collection error, not Init.
    EXPECT_EQ(refused.error().kind(), CollectorError::Kind::Collection);
    EXPECT_TRUE(is_refusal(refused.error().message())) << refused.error().message();
  }
  const auto health = collector->health_check();
  EXPECT_EQ(health.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_TRUE(is_refusal(health.message())) << health.message();
  ASSERT_TRUE(server_->execute("ALTER ROLE doomed LOGIN"));
  // Once login is allowed again, the next cycle connects and succeeds.
  EXPECT_TRUE(collector->collect());

  // A restarted server: the cycle that finds the connection closed runs over a new one.
  ASSERT_TRUE(server_->restart());
  const auto back = collector->collect();
  EXPECT_TRUE(back) << back.error().display();
  EXPECT_EQ(sessions(), 1);
}

TEST_F(PostgresCollectorTest, APausedServerFailsTheCycleAtTheTimeLimits) {
  PostgresConfig config{"127.0.0.1", static_cast<std::uint16_t>(server_->port()), "monitor", kScramPassword,
                        "postgres"};
  ConnectionLimits limits;
  limits.connect_timeout = std::chrono::seconds(2);  // the client's least
  // Short limits so that the paused server fails each cycle quickly.
  limits.query_timeout = std::chrono::milliseconds(500);
  auto collector = PostgresCollector::create(config, limits);
  ASSERT_TRUE(collector) << collector.error().display();
  ASSERT_TRUE((*collector)->collect());

  LogCapture capture;
  server_->pause();
  // The open connection sends its query and hits the 500 ms query limit.
  const auto stalled = (*collector)->collect();
  // The new connection of the next cycle gets no answer either.
  const auto unanswered = (*collector)->collect();
  server_->resume();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), CollectorError::collection("query timed out after 500 ms"));
  ASSERT_FALSE(unanswered);
  EXPECT_TRUE(unanswered.error().message().starts_with("PostgreSQL connection failed: ")) << unanswered.error().message();
  EXPECT_NE(unanswered.error().message().find("timeout expired"), std::string::npos) << unanswered.error().message();
  // Only the lost connection is logged as a connection error; the failed reconnect is not logged
  // with this text.
  EXPECT_EQ(count_containing(capture.take(), "ERROR moxtrellan_agent::collector::postgres: PostgreSQL connection "
                                             "error: query timed out after 500 ms"),
            1U);

  // After resume, the next cycle connects again and collects normally.
  const auto back = (*collector)->collect();
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ((*back)["max_connections"], json(30));
}

// A stop while the server is slow to answer: the query under way ends, no other starts.
TEST_F(PostgresCollectorTest, NoQueryStartsOnceTheStopIsRequested) {
  // The relay sits between collector and server, so the helper can see everything the collector
  // sends.
  testkit::TcpRelay relay(static_cast<std::uint16_t>(server_->port()));
  json through_relay = settings();
  through_relay["port"] = relay.port();
  std::stop_source stop;
  // The collector gets the stop token, and the helper requests the stop partway through a
  // collection.
  auto collector = PostgresCollectorFactory().create(through_relay, stop.get_token());
  ASSERT_TRUE(collector) << collector.error().display();
  testkit::expect_nothing_sent_after_a_stop_midway(**collector, relay, stop);
}

TEST_F(PostgresCollectorTest, ReplicationStateAndColumnsAreReadAsTheirExactTypes) {
  PostgresConnection connection = open_as_monitor();
  // A recovery query forced to report true, so the lag queries are run and read.
  const std::string replica = "SELECT true as is_replica";
  const struct {
    std::string recovery;
    std::string lag;
    bool is_replica;
    std::optional<std::int64_t> bytes;
    std::optional<double> seconds;
  } cases[] = {
      {recovery_sql, replay_lag_sql, false, std::nullopt, std::nullopt},
      {replica, "SELECT 4096::int8 as lag_bytes, 1.5::float8 as lag_seconds", true, 4096, 1.5},
      // numeric, as pg_wal_lsn_diff and EXTRACT give it: a whole number, and a double.
      {replica, "SELECT 4096::numeric as lag_bytes, 1.5::numeric as lag_seconds", true, 4096, 1.5},
      {replica, "SELECT 4096::numeric as lag_bytes, 1.5::float8 as lag_seconds", true, 4096, 1.5},
      {replica, "SELECT 10000::numeric as lag_bytes, 0.000123::numeric as lag_seconds", true, 10000, 0.000123},
      {replica, "SELECT -2.9::numeric as lag_bytes, -1234567.891::numeric as lag_seconds", true, -2, -1234567.891},
      {replica, "SELECT 0.5::numeric as lag_bytes, 0::numeric as lag_seconds", true, 0, 0.0},
      {replica, "SELECT 123456789012345678::numeric as lag_bytes", true, 123456789012345678, std::nullopt},
      {replica, "SELECT -9223372036854775808::numeric as lag_bytes", true, std::numeric_limits<std::int64_t>::min(),
       std::nullopt},
      {replica, "SELECT 9223372036854775808::numeric as lag_bytes, 1e300::numeric as lag_seconds", true,
       std::nullopt, 1e300},
      {replica, "SELECT 'NaN'::numeric as lag_bytes, NULL::numeric as lag_seconds", true, std::nullopt, std::nullopt},
      {replica, "SELECT 'Infinity'::numeric as lag_bytes", true, std::nullopt, std::nullopt},
      {replica, "SELECT 0::int8 as lag_bytes, NULL::float8 as lag_seconds", true, 0, std::nullopt},
      {replica, "SELECT 7::int4 as lag_bytes, 7::int4 as lag_seconds", true, std::nullopt, std::nullopt},
      {replica, "SELECT nonsense", true, std::nullopt, std::nullopt},
      {"SELECT nonsense", replay_lag_sql, false, std::nullopt, std::nullopt},
      {"SELECT 1 as is_replica", replay_lag_sql, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto state = read_replication_state(connection, c.recovery, c.lag);
    EXPECT_EQ(state.is_replica, c.is_replica) << c.recovery << " / " << c.lag;
    EXPECT_EQ(state.replay_lag_bytes, c.bytes) << c.lag;
    EXPECT_EQ(state.replay_lag_seconds, c.seconds) << c.lag;
  }
  // The connection is still usable after the failed queries.
  EXPECT_TRUE(connection.query_one("SELECT 1"));

  // A query gives exactly one row; a column is read as exactly its own type.
  for (const char* sql : {"SELECT 1 WHERE false", "SELECT generate_series(1, 2)"}) {
    const auto row = connection.query_one(sql);
    ASSERT_FALSE(row) << sql;
    // No rows and two rows are both refused.
    EXPECT_NE(row.error().find("rows where exactly one was expected"), std::string::npos) << row.error();
  }
  const auto failed = connection.query_one("SELECT * FROM no_such_table");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "ERROR: relation \"no_such_table\" does not exist");
  // The server's own words are cut for the log.
  const auto long_error = connection.query_one("DO $$ BEGIN RAISE EXCEPTION '%', repeat('x', 5000); END $$");
  ASSERT_FALSE(long_error);
  // The message is cut after 1024 bytes, "ERROR: " plus 1017 x's, and the full length of 5007
  // bytes (7 + 5000) is added.
  EXPECT_EQ(long_error.error(), "ERROR: " + std::string(1017, 'x') + "\u2026 (5007 bytes)");

  const auto row = connection.query_one(
      "SELECT 5::int4 as small, -9000000000::int8 as big, 2.5::float8 as f, true as b, 'x'::text as t, "
      "NULL::int8 as n");
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->get_int4("small"), 5);
  EXPECT_EQ(row->get_int8("big"), -9000000000);
  EXPECT_EQ(row->get_float8("f"), 2.5);
  EXPECT_EQ(row->get_bool("b"), true);
  EXPECT_EQ(row->get_text("t"), "x");
  // No widening: an int4 column cannot be read as int8.
  EXPECT_EQ(row->get_int8("small").error(), "cannot read column \"small\" of type int4 as int8");
  EXPECT_EQ(row->get_int8("n").error(), "column \"n\" is NULL");
  EXPECT_EQ(row->get_int8("missing").error(), "column \"missing\" not found");
  // Column names are matched exactly, so the case must agree.
  EXPECT_EQ(row->get_int8("BIG").error(), "column \"BIG\" not found");
}

TEST_F(PostgresCollectorTest, AStreamingReplicaReportsItsReplayLag) {
  // A replication role stored with md5, made in one statement after setting the password
  // encryption for the session.
  ASSERT_TRUE(server_->execute("SET password_encryption = 'md5'; CREATE ROLE replicator REPLICATION LOGIN "
                               "PASSWORD 'repl-Pa55'"));
  auto replica = server_->start_replica("replicator", "repl-Pa55");
  ASSERT_TRUE(replica) << replica.error();
  // A transaction replayed, so that both lags have something to measure.
  ASSERT_TRUE(server_->execute("CREATE TABLE replicated (n int)"));
  auto on_replica = PostgresConnection::open(PostgresConfig{
      "127.0.0.1", static_cast<std::uint16_t>((*replica)->port()), "monitor", kScramPassword, "postgres"});
  ASSERT_TRUE(on_replica) << on_replica.error();
  // Ready once the replica has received WAL and replayed a transaction.
  const auto replayed = [&] {
    const auto row = on_replica->query_one(
        "SELECT pg_last_wal_receive_lsn() IS NOT NULL AND pg_last_xact_replay_timestamp() IS NOT NULL as ready");
    return row && row->get_bool("ready").value_or(false);
  };
  // Polls every 20 ms for up to 60 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!replayed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(replayed());

  json on_replica_settings = settings();
  on_replica_settings["port"] = (*replica)->port();
  const auto collector = create(on_replica_settings);
  ASSERT_NE(collector, nullptr);
  const auto collected = collector->collect();
  ASSERT_TRUE(collected) << collected.error().display();
  EXPECT_EQ((*collected)["is_replica"], json(true));
  ASSERT_TRUE((*collected)["replay_lag_bytes"].is_number_integer()) << collected->dump();
  EXPECT_GE((*collected)["replay_lag_bytes"].get<std::int64_t>(), 0);
  EXPECT_TRUE((*collected)["replay_lag_seconds"].is_number_float()) << collected->dump();
}

TEST_F(PostgresCollectorTest, TheAgentReportsTheServerAndNeverShowsThePassword) {
  ASSERT_TRUE(server_->create_role("agent", "Agent-Only-Pw"));
  ASSERT_TRUE(server_->execute("GRANT pg_monitor TO agent"));
  testkit::TempDir dir;
  const auto config_for = [&](const std::string& password) {
    // Doubled braces print single braces, so settings becomes a TOML inline table.
    return fmt::format(
        "backend_url = \"demo\"\napi_key = \"k\"\ninterval_seconds = 60\n"
        "[logging]\nlevel = \"debug\"\n"
        "[collectors.postgres]\nrequired = true\n"
        "settings = {{ host = \"127.0.0.1\", port = {}, user = \"agent\", password = \"{}\" }}\n",
        server_->port(), password);
  };
  testkit::AgentOptions options;
  options.cwd = dir.path();
  options.env["HOME"] = dir.path().string();
  // A private HOME and NO_COLOR, so the run reads no user files and its output is plain text to
  // search.
  options.env["NO_COLOR"] = "1";

  options.args = {dir.write("good.toml", config_for("Agent-Only-Pw")).string()};
  testkit::AgentProcess agent(options);
  // Waits for the first printed collection to contain the suite's max_connections.
  ASSERT_TRUE(agent.wait_for_stdout("\"max_connections\": 30", std::chrono::seconds(30))) << agent.out() << agent.err();
  EXPECT_NE(agent.out().find("Initialized collector 'postgres': PostgreSQL Database"), std::string::npos);
  // Output shows the collector's name in brackets, then indented JSON whose first key, in sorted
  // order, is blks_hit.
  EXPECT_NE(agent.out().find("[postgres]\n{\n  \"blks_hit\": "), std::string::npos) << agent.out();
  agent.signal(SIGTERM);
  // SIGTERM ends the agent with status 0 after the collector's shutdown line.
  EXPECT_EQ(agent.wait_exit(std::chrono::seconds(20)), 0);
  EXPECT_NE(agent.out().find("PostgreSQL collector shutting down"), std::string::npos);
  EXPECT_EQ(agent.out().find("Agent-Only-Pw"), std::string::npos);

  options.args = {dir.write("bad.toml", config_for("Not-The-Pw")).string()};
  const auto run = testkit::run_agent(options, std::chrono::seconds(30));
  // The collector is required, so its failed connection stops the agent with status 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("Error: Init(\"PostgreSQL connection failed: ", 0), 0U) << run.err;
  // The error is printed inside Init("..."), so the quotes around the user name appear escaped
  // with backslashes.
  EXPECT_NE(run.err.find("password authentication failed for user \\\"agent\\\""), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Not-The-Pw"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Not-The-Pw"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace moxtrellan::collector::postgres
