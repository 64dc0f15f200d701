/*
 * Runs the MySQL collector against one real MariaDB server for the whole suite, with a monitoring
 * account and an account that has fewer privileges. Each test skips when the server programs are
 * missing, and fails with the recorded reason when the server or its accounts could not be set up.
 * The tests check one kept connection per collector and that it closes on shutdown. They also
 * check construction errors that never show the password, replication state read from a real
 * server, cycles failing while the server is stopped and recovering once it is back, and no
 * statement or login starting after a stop is requested.
 */
#include "collector/mysql/mysql_collector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "collector/mysql/mariadb_server.hpp"
#include "testkit/stop_midway.hpp"
#include "testkit/tcp_relay.hpp"

namespace moxtrellan::collector::mysql {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;
using testkit::MariadbServer;

// Characters that a connection URL or a shell would mangle, and a non-ASCII letter.
const std::string kMonitorPassword = "p@ss:w/rd%é #1";

// One server for the whole suite, with two accounts: "moxmon" may read the replication
// state, "moxplain" may not.
class MysqlServerTest : public testing::Test {
 protected:
  // With a program missing, nothing is started; SetUp skips each test with the reason.
  static void SetUpTestSuite() {
    if (MariadbServer::missing_programs()) return;
    auto started = MariadbServer::start();
    if (!started) {
      // The error is kept, not asserted here, so every test fails with it.
      start_error_ = started.error();
      return;
    }
    server_ = std::move(*started);
    auto accounts = server_->sql(
        "CREATE DATABASE moxtest;"
        "CREATE USER 'moxmon'@'127.0.0.1' IDENTIFIED BY '" + kMonitorPassword + "';"
        "GRANT PROCESS, SLAVE MONITOR ON *.* TO 'moxmon'@'127.0.0.1';"
        "GRANT SELECT ON moxtest.* TO 'moxmon'@'127.0.0.1';"
        "CREATE USER 'moxplain'@'127.0.0.1' IDENTIFIED BY 'plain-pw';"
        "GRANT SELECT ON moxtest.* TO 'moxplain'@'127.0.0.1';");
    if (!accounts) start_error_ = "creating the accounts: " + accounts.error();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (auto missing = MariadbServer::missing_programs()) GTEST_SKIP() << *missing;
    // A server that failed to start or to get its accounts fails every test with the stored
    // reason.
    ASSERT_TRUE(server_ && start_error_.empty()) << start_error_;
  }

  static json settings(const std::string& user, const std::string& password) {
    return {{"host", "127.0.0.1"}, {"port", server_->port()}, {"user", user}, {"password", password},
            {"database", "moxtest"}};
  }

  // Failure is recorded and nullptr returned, so callers can ASSERT on the pointer.
  static std::unique_ptr<Collector> create(const json& settings) {
    auto created = MysqlCollectorFactory().create(settings, {});
    if (!created) ADD_FAILURE() << created.error().display();
    return created ? std::move(*created) : nullptr;
  }

  // Runs SQL as root over the socket. On failure it records the error and returns an empty string.
  static std::string admin(const std::string& sql) {
    auto out = server_->sql(sql);
    EXPECT_TRUE(out.has_value()) << out.error();
    return out.value_or("");
  }

  static inline std::unique_ptr<MariadbServer> server_;
  static inline std::string start_error_;
};

TEST_F(MysqlServerTest, CollectsOverOneKeptConnectionAndClosesItOnShutdown) {
  // The client's output ends in a newline, which stoull stops at.
  const auto max_connections = std::stoull(admin("SELECT @@max_connections"));
  auto collector = create(settings("moxmon", kMonitorPassword));
  ASSERT_TRUE(collector);
  EXPECT_EQ(collector->metadata().display_name, "MySQL Database");
  EXPECT_EQ(collector->health_check(), HealthStatus::healthy());

  auto first = collector->collect();
  ASSERT_TRUE(first.has_value()) << first.error().display();
  // The record has 24 keys, as in the pure tests.
  EXPECT_EQ(first->size(), 24u) << first->dump();
  EXPECT_EQ((*first)["is_replica"], false);
  for (const char* key : {"seconds_behind_master", "slave_io_running", "slave_sql_running"}) {
    EXPECT_TRUE((*first)[key].is_null()) << key;
  }
  EXPECT_EQ((*first)["max_connections"].get<std::uint64_t>(), max_connections);
  EXPECT_GE((*first)["threads_connected"].get<std::uint64_t>(), 1u);
  EXPECT_GT((*first)["innodb_buffer_pool_pages_total"].get<std::uint64_t>(), 0u);

  auto second = collector->collect();
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_GT((*second)["questions"].get<std::uint64_t>(), (*first)["questions"].get<std::uint64_t>());
  EXPECT_GT((*second)["bytes_received"].get<std::uint64_t>(), (*first)["bytes_received"].get<std::uint64_t>());
  // The connection counter stays put, so the second cycle used the same connection.
  EXPECT_EQ((*second)["connections"], (*first)["connections"]) << "no new connection between cycles";

  // Counts moxmon's sessions in the server's process list; the client's output is the count plus a
  // newline.
  auto sessions = [] { return admin("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'moxmon'"); };
  EXPECT_EQ(sessions(), "1\n");
  EXPECT_TRUE(collector->shutdown().has_value());
  // The server may drop a closed session only a little later, so the count is polled for up to ten
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sessions() != "0\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sessions(), "0\n");
}

TEST_F(MysqlServerTest, ConstructionFailuresAreInitErrorsThatNeverShowThePassword) {
  struct Case {
    json settings;
    std::string detail;
  };
  auto with = [](json s, const char* key, json value) {
    s[key] = std::move(value);
    return s;
  };
  const json good = settings("moxmon", kMonitorPassword);
  // The password is changed in each case except the missing database, so an error that echoed the
  // password would be caught. Port 1 has nothing listening, so the failure comes from the connect
  // itself.
  const Case cases[] = {
      {with(good, "password", "wrong-secret-1"), "Access denied for user 'moxmon'"},
      {with(with(good, "password", "wrong-secret-1"), "user", "nobody"), "Access denied for user 'nobody'"},
      {with(good, "database", "nosuchdb"), "nosuchdb"},
      {with(with(good, "port", 1), "password", "wrong-secret-1"), "connect"},
      {with(with(good, "host", ""), "password", "wrong-secret-1"), "host is empty"},
      {with(good, "password", std::string("wrong-secret-1\0x", 16)), "password contains a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    auto created = MysqlCollectorFactory().create(c.settings, {});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind(), CollectorError::Kind::Init);
    EXPECT_THAT(created.error().message(), StartsWith("MySQL connection failed: "));
    EXPECT_THAT(created.error().message(), HasSubstr(c.detail));
    const std::string password = c.settings["password"];
    // The message must not contain even the first eight characters of the password that case used.
    EXPECT_THAT(created.error().message(), testing::Not(HasSubstr(password.substr(0, 8))));
  }
}

TEST_F(MysqlServerTest, ReplicationStateOfAConfiguredReplicaAndOfAnUnprivilegedAccount) {
  auto plain = create(settings("moxplain", "plain-pw"));
  auto monitor = create(settings("moxmon", kMonitorPassword));
  ASSERT_TRUE(plain && monitor);

  // A source on port 1 gives a configured replica whose threads never run.
  admin("CHANGE MASTER TO MASTER_HOST='127.0.0.1', MASTER_PORT=1, MASTER_USER='nobody'");
  auto replica = monitor->collect();
  auto unprivileged = plain->collect();
  // The replica setting is undone before any assertion, since a failing ASSERT would return and
  // leave the shared server as a replica.
  admin("RESET SLAVE ALL");

  ASSERT_TRUE(replica.has_value()) << replica.error().display();
  EXPECT_EQ((*replica)["is_replica"], true);
  EXPECT_EQ((*replica)["slave_io_running"], false);
  EXPECT_EQ((*replica)["slave_sql_running"], false);
  EXPECT_TRUE((*replica)["seconds_behind_master"].is_null());

  // Neither replication statement is allowed: a full record, and no replica.
  ASSERT_TRUE(unprivileged.has_value()) << unprivileged.error().display();
  // Lacking the replication privilege must not cost any other field of the record.
  EXPECT_EQ(unprivileged->size(), 24u);
  EXPECT_EQ((*unprivileged)["is_replica"], false);
  EXPECT_GT((*unprivileged)["connections"].get<std::uint64_t>(), 0u);
}

TEST_F(MysqlServerTest, AStoppedServerFailsCyclesUntilItIsBack) {
  auto collector = create(settings("moxmon", kMonitorPassword));
  ASSERT_TRUE(collector);
  ASSERT_TRUE(collector->collect().has_value());

  // Stops the suite's shared server; the restart below must succeed, or later tests lose it.
  ASSERT_TRUE(server_->stop().has_value());
  auto health = collector->health_check();
  EXPECT_EQ(health.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_THAT(health.message(), StartsWith("Connection failed: "));
  auto failed = collector->collect();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), CollectorError::Kind::Collection);
  // The health check's message is the collection error's text with "Connection failed: " in front.
  EXPECT_EQ("Connection failed: " + failed.error().message(), health.message()) << "the client's text alone";

  // The restart keeps the port, so the collector reconnects with the same settings.
  auto restarted = server_->restart();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  auto again = collector->collect();
  EXPECT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(collector->health_check(), HealthStatus::healthy());
}

// A stop while the server is slow to answer the pool's ping: whether the ping is answered
// or fails, no statement starts and no new connection (with its login) is opened.
TEST_F(MysqlServerTest, NoStatementStartsOnceTheStopIsRequested) {
  // The same check is run once with the held ping answer delivered and once with it lost.
  for (const auto then : {testkit::HeldAnswer::Delivered, testkit::HeldAnswer::Lost}) {
    SCOPED_TRACE(then == testkit::HeldAnswer::Lost ? "ping lost" : "ping answered");
    // A fresh relay for each run, placed between the collector and the server so the helper can
    // hold traffic and see what is sent.
    testkit::TcpRelay relay(server_->port());
    json through_relay = settings("moxmon", kMonitorPassword);
    through_relay["port"] = relay.port();
    std::stop_source stop;
    // The stop token from this source goes to the collector, so the helper can request the stop
    // midway through a cycle.
    auto collector = MysqlCollectorFactory().create(through_relay, stop.get_token());
    ASSERT_TRUE(collector) << collector.error().display();
    testkit::expect_nothing_sent_after_a_stop_midway(**collector, relay, stop, then);
  }
}

}  // namespace
}  // namespace moxtrellan::collector::mysql
