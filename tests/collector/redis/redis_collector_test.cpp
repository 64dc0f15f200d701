#include "collector/redis/redis_collector.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "agent/builtin_collectors.hpp"
#include "collector/redis/connection.hpp"
#include "collector/redis/endless_reply_server.hpp"
#include "collector/redis/fake_redis_server.hpp"
#include "collector/redis/redis_server.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/loopback_port.hpp"
#include "testkit/stop_midway.hpp"
#include "testkit/tcp_relay.hpp"

namespace moxtrellan::collector::redis {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testkit::RedisServer;
using testkit::RedisServerOptions;

constexpr const char* kPassword = "Tr0ub4dor&3-redis";

// One server of each kind for the whole suite, each started when a test first needs it.
class RedisCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As in the agent: a write to a closed TLS socket must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
  }
  static void TearDownTestSuite() {
    plain_.reset();
    with_password_.reset();
    tls_.reset();
  }
  void SetUp() override {
    if (!RedisServer::program()) GTEST_SKIP() << "redis-server is not installed (apt-get install redis-server)";
  }

  static const RedisServer& started(std::unique_ptr<RedisServer>& server, RedisServerOptions options) {
    if (!server) server = std::make_unique<RedisServer>(std::move(options));
    EXPECT_TRUE(server->ready());
    return *server;
  }
  static const RedisServer& plain() { return started(plain_, {}); }
  static const RedisServer& with_password() { return started(with_password_, {kPassword, false}); }
  static const RedisServer& tls() { return started(tls_, {std::nullopt, true}); }

  static Result<std::unique_ptr<Collector>> create(const json& settings) {
    return RedisCollectorFactory().create(settings, {});
  }
  static RedisConnection connect(std::uint16_t port, std::int64_t database = 0) {
    auto connection = RedisConnection::open(ConnectionTarget{false, "127.0.0.1", port, std::nullopt, database});
    EXPECT_TRUE(connection) << connection.error();
    return std::move(*connection);
  }

 private:
  static std::unique_ptr<RedisServer> plain_;
  static std::unique_ptr<RedisServer> with_password_;
  static std::unique_ptr<RedisServer> tls_;
};

std::unique_ptr<RedisServer> RedisCollectorTest::plain_;
std::unique_ptr<RedisServer> RedisCollectorTest::with_password_;
std::unique_ptr<RedisServer> RedisCollectorTest::tls_;

TEST_F(RedisCollectorTest, CollectsInfoWithKeyspaceFromAPlainServer) {
  auto db0 = connect(plain().port());
  ASSERT_TRUE(db0.command_text({"FLUSHALL"}));
  ASSERT_TRUE(db0.command_text({"SET", "a", "1"}));
  ASSERT_TRUE(db0.command_text({"SET", "b", "2", "EX", "600"}));
  ASSERT_TRUE(db0.command_text({"GET", "a"}));         // a hit
  EXPECT_FALSE(db0.command_text({"GET", "missing"}));  // a miss; a nil reply is no text
  auto db3 = connect(plain().port(), 3);
  ASSERT_EQ(db3.command_text({"SET", "k", "v"}), "OK");

  auto collector = create(json{{"port", plain().port()}, {"database", 3}});
  ASSERT_TRUE(collector) << collector.error().display();
  EXPECT_EQ((*collector)->metadata().display_name, "Redis");
  const auto value = (*collector)->collect();
  ASSERT_TRUE(value) << value.error().display();
  const json& m = *value;
  EXPECT_EQ(m.size(), 38U);
  EXPECT_TRUE(m["redis_version"].get<std::string>().starts_with("7.")) << m["redis_version"];
  EXPECT_EQ(m["role"], "master");
  EXPECT_EQ(m["redis_mode"], "standalone");
  EXPECT_TRUE(m["master_link_status"].is_null());
  EXPECT_EQ(m["keyspace"], json::array({json{{"db", 0U}, {"keys", 2}, {"expires", 1}},
                                        json{{"db", 3U}, {"keys", 1}, {"expires", 0}}}));
  EXPECT_EQ(m["total_keys"], 3);
  EXPECT_EQ(m["total_expires"], 1);
  EXPECT_EQ(m["db_count"], 2);
  EXPECT_GE(m["connected_clients"].get<std::int64_t>(), 3);
  EXPECT_GE(m["keyspace_hits"].get<std::int64_t>(), 1);
  EXPECT_GE(m["keyspace_misses"].get<std::int64_t>(), 1);
  EXPECT_GT(m["used_memory"].get<std::int64_t>(), 0);
  EXPECT_TRUE(m["memory_used_pct"].is_null());  // no maxmemory set

  EXPECT_EQ((*collector)->health_check(), HealthStatus::healthy());
  EXPECT_TRUE((*collector)->shutdown());
  EXPECT_TRUE((*collector)->collect()) << "the connection stays usable after shutdown";
}

TEST_F(RedisCollectorTest, RegisteredAsTheRedisKind) {
  CollectorRegistry registry;
  register_builtin_factories(registry, Filters{});
  CollectorMap entries;
  entries["redis"] = CollectorConfig{true, true, json{{"port", plain().port()}}};
  ASSERT_TRUE(registry.initialize_collectors(entries));
  const auto values = registry.collect_all();
  ASSERT_TRUE(values.contains("redis"));
  EXPECT_EQ(values.at("redis")["role"], "master");
}

TEST_F(RedisCollectorTest, Authentication) {
  const auto port = with_password().port();
  struct Case {
    json settings;
    const char* create_error;   // nullptr: created
    const char* collect_error;  // nullptr: collected
  };
  const Case cases[] = {
      {{{"port", port}, {"password", kPassword}}, nullptr, nullptr},
      {{{"port", port}, {"username", "default"}, {"password", kPassword}}, nullptr, nullptr},
      {{{"port", port}, {"password", "wrong"}},
       "Redis connection failed: WRONGPASS invalid username-password pair or user is disabled.", nullptr},
      {{{"port", port}, {"username", "nobody"}, {"password", kPassword}},
       "Redis connection failed: WRONGPASS invalid username-password pair or user is disabled.", nullptr},
      // A user name alone is not used: no authentication at all.
      {{{"port", port}, {"username", "default"}}, nullptr, "INFO failed: NOAUTH Authentication required."},
      {{{"port", port}}, nullptr, "INFO failed: NOAUTH Authentication required."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    auto collector = create(c.settings);
    if (c.create_error != nullptr) {
      ASSERT_FALSE(collector);
      EXPECT_EQ(collector.error(), CollectorError::init(c.create_error));
      continue;
    }
    ASSERT_TRUE(collector) << collector.error().display();
    const auto value = (*collector)->collect();
    if (c.collect_error != nullptr) {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error(), CollectorError::collection(c.collect_error));
      EXPECT_EQ((*collector)->health_check(), HealthStatus::unhealthy("PING failed: NOAUTH Authentication required."));
    } else {
      ASSERT_TRUE(value) << value.error().display();
      EXPECT_EQ((*collector)->health_check(), HealthStatus::healthy());
    }
  }
}

TEST_F(RedisCollectorTest, ConnectionFailuresAtCreation) {
  const auto refused = create(json{{"port", 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CollectorError::init("Redis connection failed: Connection refused (os error 111)"));

  const auto bad_database = create(json{{"port", plain().port()}, {"database", 99}});
  ASSERT_FALSE(bad_database);
  EXPECT_EQ(bad_database.error(), CollectorError::init("Redis connection failed: ERR DB index is out of range"));

  const auto no_host = create(json{{"host", ""}, {"port", plain().port()}});
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error().kind(), CollectorError::Kind::Init);
  EXPECT_TRUE(no_host.error().message().starts_with("Redis client init failed: ")) << no_host.error().message();

  const auto unknown_host = create(json{{"host", "no-such-host.invalid"}});
  ASSERT_FALSE(unknown_host);
  EXPECT_TRUE(unknown_host.error().message().starts_with("Redis connection failed: ")) << unknown_host.error().message();
}

TEST_F(RedisCollectorTest, TlsWithTheServersCertificateVerified) {
  RedisConfig config;
  config.port = tls().port();
  config.tls = true;
  TransportOptions trusted;
  trusted.ca_file = tls().ca_file();

  auto collector = RedisCollector::create(config, trusted);
  ASSERT_TRUE(collector) << collector.error().display();
  const auto value = (*collector)->collect();
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_EQ((*value)["role"], "master");
  EXPECT_EQ((*collector)->health_check(), HealthStatus::healthy());

  // Not signed by a trusted CA.
  const auto untrusted = RedisCollector::create(config);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind(), CollectorError::Kind::Init);
  EXPECT_TRUE(untrusted.error().message().starts_with("Redis connection failed: TLS handshake failed: certificate verify failed"))
      << untrusted.error().message();

  // Signed by the trusted CA, but for 127.0.0.1 only.
  config.host = "localhost";
  const auto wrong_name = RedisCollector::create(config, trusted);
  ASSERT_FALSE(wrong_name);
  EXPECT_NE(wrong_name.error().message().find("certificate verify failed"), std::string::npos)
      << wrong_name.error().message();

  // A plain server does not speak TLS (nor does it answer the greeting).
  config.host = "127.0.0.1";
  config.port = plain().port();
  trusted.connect_timeout = 300ms;
  const auto plain = RedisCollector::create(config, trusted);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().message().starts_with("Redis connection failed: TLS handshake failed")) << plain.error().message();
}

// A connection that the server let go while it was idle (its `timeout`; CLIENT KILL here):
// the collection or health check that finds it closed sends its command over a new
// connection, and nothing fails. Over TLS too.
TEST_F(RedisCollectorTest, AConnectionTheServerLetGoIsReplacedInTheSameCycle) {
  TransportOptions trusted;
  trusted.ca_file = tls().ca_file();
  for (const bool over_tls : {false, true}) {
    SCOPED_TRACE(over_tls ? "TLS" : "plain");
    RedisConfig config;
    config.port = over_tls ? tls().port() : plain().port();
    config.tls = over_tls;
    auto collector = RedisCollector::create(config, trusted);
    ASSERT_TRUE(collector) << collector.error().display();
    auto side = RedisConnection::open(ConnectionTarget{over_tls, "127.0.0.1", config.port, std::nullopt, 0}, trusted);
    ASSERT_TRUE(side) << side.error();
    const auto let_go = [&] {
      ASSERT_TRUE(side->command_text({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}));
      // Closed once the server lists the side connection alone.
      ASSERT_TRUE(testkit::wait_until(
          [&] {
            const auto clients = side->command_text({"CLIENT", "LIST"});
            return clients && std::count(clients->begin(), clients->end(), '\n') == 1;
          },
          10s));
    };

    testkit::LogCapture capture;
    let_go();
    const auto value = (*collector)->collect();
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ((*value)["role"], "master");
    let_go();
    EXPECT_EQ((*collector)->health_check(), HealthStatus::healthy());
    EXPECT_EQ(testkit::count_containing(capture.take(), "DEBUG moxtrellan_agent::collector::redis: Redis connection "
                                                        "ended while idle (connection closed by server); opening a "
                                                        "new one"),
              2u);
  }
}

TEST_F(RedisCollectorTest, AfterARestartTheCycleConnectsAgainAndAnOutageFailsEachCycle) {
  RedisServer server({kPassword, false});
  ASSERT_TRUE(server.ready());
  auto collector = create(json{{"port", server.port()}, {"password", kPassword}, {"database", 2}});
  ASSERT_TRUE(collector) << collector.error().display();
  ASSERT_TRUE((*collector)->collect());

  // The cycle that finds the connection closed is served by a new connection, authenticated
  // as before.
  ASSERT_TRUE(server.restart());
  const auto back = (*collector)->collect();
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ((*back)["connected_clients"], 1);
  EXPECT_EQ((*collector)->health_check(), HealthStatus::healthy());

  // While the server is down every cycle tries once more, and fails with the connection text.
  server.stop();
  const std::string refused = "Redis connection failed: Connection refused (os error 111)";
  EXPECT_EQ((*collector)->health_check(), HealthStatus::unhealthy(refused));
  for (int cycle = 0; cycle < 2; ++cycle) {
    const auto down = (*collector)->collect();
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), CollectorError::collection(refused));
  }
  ASSERT_TRUE(server.start());
  EXPECT_EQ((*collector)->health_check(), HealthStatus::healthy());
  const auto again = (*collector)->collect();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ((*again)["connected_clients"], 1);

  // The new connection has the configured database selected, as the first one had.
  auto side = RedisConnection::open(ConnectionTarget{false, "127.0.0.1", server.port(), RedisAuth{{}, kPassword}, 0});
  ASSERT_TRUE(side) << side.error();
  const auto clients = side->command_text({"CLIENT", "LIST"});
  ASSERT_TRUE(clients) << clients.error();
  EXPECT_NE(clients->find(" db=2 "), std::string::npos) << *clients;
}

// A collection that finds its connection closed opens a new one, which sends several
// commands (AUTH, SELECT, INFO). A stop while the server is slow to answer the first: the
// others are not sent.
TEST_F(RedisCollectorTest, NoCommandIsSentOnceTheStopIsRequested) {
  testkit::TcpRelay relay(with_password().port());
  std::stop_source stop;
  auto collector = RedisCollectorFactory().create(
      json{{"port", relay.port()}, {"password", kPassword}, {"database", 2}}, stop.get_token());
  ASSERT_TRUE(collector) << collector.error().display();
  relay.close_connections();
  testkit::expect_nothing_sent_after_a_stop_midway(**collector, relay, stop);
}

// With the connection up and working, a stop sends nothing more: neither the INFO of a
// collection nor the PING of a health check.
TEST_F(RedisCollectorTest, NothingIsSentOnALiveConnectionOnceTheStopIsRequested) {
  testkit::TcpRelay relay(plain().port());
  std::stop_source stop;
  auto collector = RedisCollectorFactory().create(json{{"port", relay.port()}}, stop.get_token());
  ASSERT_TRUE(collector) << collector.error().display();
  const auto live = (*collector)->collect();
  ASSERT_TRUE(live) << live.error().display();

  stop.request_stop();
  const auto at_stop = relay.client_bytes();
  const auto stopped = (*collector)->collect();
  ASSERT_FALSE(stopped) << "collected after the stop";
  EXPECT_EQ(stopped.error(), collection_abandoned()) << stopped.error().display();
  EXPECT_EQ((*collector)->health_check(), health_check_abandoned());
  EXPECT_EQ(relay.client_bytes(), at_stop) << "bytes sent after the stop";
}

TEST_F(RedisCollectorTest, AServerPausedPastTheCommandLimitIsReadAgainOnceItResumes) {
  RedisServer server;
  ASSERT_TRUE(server.ready());
  TransportOptions options;
  options.io_timeout = 1s;
  RedisConfig config;
  config.port = server.port();
  auto collector = RedisCollector::create(config, options);
  ASSERT_TRUE(collector) << collector.error().display();
  ASSERT_TRUE((*collector)->collect());

  server.pause();
  const auto stalled = (*collector)->collect();
  server.resume();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), CollectorError::collection("INFO failed: timed out"));

  // The late answer to the stalled INFO is never read: PING and INFO get their own.
  EXPECT_EQ((*collector)->health_check(), HealthStatus::healthy());
  const auto back = (*collector)->collect();
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ((*back)["role"], "master");

  // The stalled connection was closed, not left open beside the new one.
  auto clients = (*back)["connected_clients"].get<std::int64_t>();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (clients != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    const auto value = (*collector)->collect();
    ASSERT_TRUE(value) << value.error().display();
    clients = (*value)["connected_clients"].get<std::int64_t>();
  }
  EXPECT_EQ(clients, 1);
}

// A collector for the server on 127.0.0.1 at `port`, each of its commands given `io_timeout`.
Result<std::unique_ptr<RedisCollector>> collector_on(std::uint16_t port, std::chrono::milliseconds io_timeout) {
  RedisConfig config;
  config.port = port;
  TransportOptions options;
  options.io_timeout = io_timeout;
  return RedisCollector::create(config, options);
}

// A listening socket that is never accepted from: connections open, nothing answers.
class SilentListener {
 public:
  SilentListener() { EXPECT_TRUE(listener_.fd.valid()); }
  std::uint16_t port() const { return listener_.port; }
  int fd() const { return listener_.fd.get(); }

 private:
  testkit::LoopbackListener listener_ = testkit::listen_on_loopback(8);
};

// A server that answers INFO with a string of 400 MB, or with an array of 400 million
// nils, sent as fast as it is read: the reply is given up (the string at the bound, the
// array at once, before the reader makes an object of each element), before much more
// than the bound has come in (what the socket buffers hold aside), and the next cycle asks
// over a new connection.
TEST(RedisEndlessReply, IsGivenUpAtTheBoundAndTheNextCycleConnectsAgain) {
  // Far less than the declared size, and far more than the bound: a client that does not
  // stop at the bound reads all of it, then times out.
  constexpr std::size_t kServed = std::size_t{64} << 20;
  // What the kernel holds on the way: the server's small send buffer and the client's
  // receive buffer, which Linux grows with the reading pace.
  constexpr std::size_t kSocketSlack = std::size_t{8} << 20;
  const struct {
    std::string header;
    std::string unit;
    std::string error;
  } cases[] = {
      {"$400000000\r\n", "x", "INFO failed: reply larger than 8 MiB"},
      {"*400000000\r\n", "$-1\r\n", "INFO failed: the reply is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    testkit::EndlessReplyServer server(c.header, c.unit, kServed);
    auto collector = collector_on(server.port(), 2s);
    ASSERT_TRUE(collector) << collector.error().display();
    const auto given_up = CollectorError::collection(c.error);

    const auto first = (*collector)->collect();
    ASSERT_FALSE(first) << "collected";
    EXPECT_EQ(first.error(), given_up) << first.error().display();
    // The connection was closed by that collection, not left to the next one.
    const auto closed = server.wait_for_closed(1, 5s);
    ASSERT_EQ(closed.size(), 1u) << "the connection is still open";
    EXPECT_LE(closed[0], kMaxReplyBytes + kSocketSlack);

    const auto second = (*collector)->collect();
    ASSERT_FALSE(second) << "collected";
    EXPECT_EQ(second.error(), given_up) << second.error().display();
    EXPECT_EQ(server.connections(), 2u);
  }
}

// A reply that the connection cannot take as the answer to its command: bytes behind it
// that no command asked for, in the same write (an array of 8 MB, or the header alone of
// one with 100 million elements), a reply that is no text, or a status in place of the
// INFO text (the real one coming 50 ms later). The command fails, no record comes of it,
// the connection is closed without reading the rest, and the next cycle asks over a new one.
TEST(RedisRefusedReply, ClosesTheConnectionAndTheNextCycleOpensANewOne) {
  using testkit::FakeRedisAnswer;
  const std::string info = testkit::bulk_string("# Server\r\nredis_version:7.0.15\r\nrole:master\r\n");
  const std::string unasked = "reply followed by bytes that no command asked for";
  const struct {
    const char* name;
    std::string command;  // the one that gets `answer` on the first connection
    FakeRedisAnswer answer;
    std::string error;
  } cases[] = {
      {"PONG and an array", "PING", {.head = "+PONG\r\n*2100000\r\n", .unit = ":1\r\n", .total = 8'000'000},
       "PING failed: " + unasked},
      {"PONG and an array header", "PING", FakeRedisAnswer::bytes("+PONG\r\n*100000000\r\n"),
       "PING failed: " + unasked},
      {"INFO and an array header", "INFO", FakeRedisAnswer::bytes(info + "*100000000\r\n"), "INFO failed: " + unasked},
      {"INFO and a status", "INFO", FakeRedisAnswer::bytes(info + "+OK\r\n"), "INFO failed: " + unasked},
      {"a nil", "INFO", FakeRedisAnswer::bytes("$-1\r\n"), "INFO failed: the reply is not a text"},
      {"a status, then the INFO text", "INFO", {.head = "+OK\r\n", .total = 5, .unasked = info, .unasked_after = 50ms},
       "INFO failed: the reply is no INFO text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeRedisServer server(
        [&](std::size_t connection, const std::vector<std::string>& command) -> std::optional<FakeRedisAnswer> {
          const std::string name = command.empty() ? "" : command.front();
          if (connection == 1 && name == c.command) return c.answer;
          return FakeRedisAnswer::bytes(name == "PING" ? "+PONG\r\n" : info);
        });
    auto collector = collector_on(server.port(), 5s);
    ASSERT_TRUE(collector) << collector.error().display();

    if (c.command == "PING") {
      EXPECT_EQ((*collector)->health_check(), HealthStatus::unhealthy(c.error));
    } else {
      const auto refused = (*collector)->collect();
      ASSERT_FALSE(refused) << "collected";
      EXPECT_EQ(refused.error(), CollectorError::collection(c.error)) << refused.error().display();
    }
    // Closed by the command that was refused, before the client took the rest in.
    const auto closed = server.wait_for_closed(1, 10s);
    ASSERT_EQ(closed.size(), 1u) << "the connection is still open";
    EXPECT_LT(closed[0], std::size_t{2} << 20) << "the bytes behind the reply were read";

    for (int cycle = 0; cycle < 2; ++cycle) {
      const auto value = (*collector)->collect();
      ASSERT_TRUE(value) << value.error().display();
      EXPECT_EQ((*value)["redis_version"], "7.0.15");
    }
    EXPECT_EQ(server.connections(), 2u);
  }
}

// A server that sends bytes on its own after a reply (a status, 300 ms later) and answers
// later commands late: those bytes would be read as the next command's reply, and every
// reply after them as the answer to the command after its own. The next collection finds
// them waiting and fails without sending its command; the values after it are the right
// cycle's, over a new connection.
TEST(RedisUnaskedBytes, WaitingBeforeACommandCloseTheConnection) {
  using testkit::FakeRedisAnswer;
  std::map<std::size_t, int> infos;  // INFO commands on each connection; the server's thread only
  const auto info = [](std::size_t connection, int n) {
    return testkit::bulk_string(fmt::format("redis_version:{}.{}\r\nrole:master\r\n", connection, n));
  };
  testkit::FakeRedisServer server(
      [&](std::size_t connection, const std::vector<std::string>& command) -> std::optional<FakeRedisAnswer> {
        if (command.empty() || command.front() != "INFO") return FakeRedisAnswer::bytes("+PONG\r\n");
        const int n = ++infos[connection];
        auto answer = FakeRedisAnswer::bytes(info(connection, n));
        if (connection == 1 && n == 1) {
          answer.unasked = "+OK\r\n";
          answer.unasked_after = 300ms;
        } else {
          answer.delay = 150ms;
        }
        return answer;
      });
  auto collector = collector_on(server.port(), 5s);
  ASSERT_TRUE(collector) << collector.error().display();

  const auto first = (*collector)->collect();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ((*first)["redis_version"], "1.1");
  ASSERT_TRUE(server.wait_for_sent(info(1, 1).size() + 5, 10s)) << "the status was not sent";

  const auto out_of_step = (*collector)->collect();
  ASSERT_FALSE(out_of_step) << "collected " << (*out_of_step)["redis_version"];
  EXPECT_EQ(out_of_step.error(),
            CollectorError::collection("INFO failed: the server sent bytes that no command asked for"));
  ASSERT_EQ(server.wait_for_closed(1, 10s).size(), 1u) << "the connection is still open";

  for (int n = 1; n <= 2; ++n) {
    const auto value = (*collector)->collect();
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ((*value)["redis_version"], fmt::format("2.{}", n));
  }
  EXPECT_EQ(server.connections(), 2u);
}

TEST(RedisSilentServer, ACommandWithoutAnswerTimesOut) {
  SilentListener listener;
  RedisConfig config;
  config.port = listener.port();
  TransportOptions options;
  options.io_timeout = 200ms;
  auto collector = RedisCollector::create(config, options);
  ASSERT_TRUE(collector) << collector.error().display();

  const auto first = (*collector)->collect();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), CollectorError::collection("INFO failed: timed out"));
  // Over a new connection, which the listener takes but never answers either.
  EXPECT_EQ((*collector)->health_check(), HealthStatus::unhealthy("PING failed: timed out"));

  // Authentication that gets no answer bounds the creation too.
  config.password = "pw";
  const auto silent_auth = RedisCollector::create(config, options);
  ASSERT_FALSE(silent_auth);
  EXPECT_EQ(silent_auth.error(), CollectorError::init("Redis connection failed: timed out"));
}

}  // namespace
}  // namespace moxtrellan::collector::redis

namespace moxtrellan::collector::redis {
namespace {

TEST(RedisSilentServer, RepliesThatAreNotRespOrVeryLongErrors) {
  const struct {
    std::string answer;
    std::string error;
  } cases[] = {
      {"HTTP/1.1 400 Bad Request\r\n\r\n", "INFO failed: Protocol error, got \"H\" as reply type byte"},
      // The server's own words are cut for the log.
      {"-ERR " + std::string(3000, 'x') + "\r\n", "INFO failed: ERR " + std::string(1020, 'x') + "\u2026 (3004 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SilentListener listener;
    // Answers the first command, then keeps the connection open until the client goes.
    std::thread peer([fd = listener.fd(), &answer = c.answer] {
      const int conn = ::accept(fd, nullptr, nullptr);
      if (conn < 0) return;
      char buf[256];
      if (::recv(conn, buf, sizeof buf, 0) > 0) (void)::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
      while (::recv(conn, buf, sizeof buf, 0) > 0) {
      }
      ::close(conn);
    });
    [&] {
      auto collector = collector_on(listener.port(), 300ms);
      ASSERT_TRUE(collector) << collector.error().display();
      const auto value = (*collector)->collect();
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error(), CollectorError::collection(c.error));
      // The peer answers nothing more.
      EXPECT_EQ((*collector)->health_check(), HealthStatus::unhealthy("PING failed: timed out"));
    }();
    ::shutdown(listener.fd(), SHUT_RDWR);  // wakes an accept that never got a client
    peer.join();
  }
}

}  // namespace
}  // namespace moxtrellan::collector::redis
