// The PHP-FPM collector against a real php-fpm pool behind nginx and, for the answers a
// healthy pool never gives, a fake server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "collector/phpfpm/phpfpm_collector.hpp"
#include "testkit/fake_http_server.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/loopback_port.hpp"
#include "testkit/web_servers.hpp"

namespace moxtrellan::collector::phpfpm {
namespace {

using testkit::count_containing;
using testkit::LogCapture;
using testkit::FakeHttpServer;
using testkit::FakeResponse;

// Fixture for the tests that need a real pool: one php-fpm and one nginx started once and shared
// by every test of the suite.
class PhpFpmCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Starts nothing when either program is missing, so fpm_ and nginx_ stay null; SetUp then
    // skips each test before it touches them.
    if (!testkit::PhpFpmServer::program() || !testkit::NginxServer::program()) return;
    fpm_ = std::make_unique<testkit::PhpFpmServer>();
    // nginx is started only once php-fpm is ready, and is given php-fpm's port so that it passes
    // requests on to the pool.
    if (fpm_->ready()) nginx_ = std::make_unique<testkit::NginxServer>(testkit::NginxServerOptions{"_", fpm_->port()});
  }
  static void TearDownTestSuite() {
    // Stops the servers in the reverse order of their start, nginx before the pool it forwards to.
    nginx_.reset();
    fpm_.reset();
  }

  void SetUp() override {
    // These skips must run before the assertions below, because fpm_ is null when a program is
    // missing.
    if (!testkit::PhpFpmServer::program()) GTEST_SKIP() << "php-fpm is not installed";
    if (!testkit::NginxServer::program()) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(fpm_->ready()) << fpm_->log();
    ASSERT_TRUE(nginx_ && nginx_->ready()) << nginx_->log();
  }

  // Static so the servers outlive each test and are shared across the suite; defined out of class
  // below.
  static std::unique_ptr<testkit::PhpFpmServer> fpm_;
  static std::unique_ptr<testkit::NginxServer> nginx_;
};

std::unique_ptr<testkit::PhpFpmServer> PhpFpmCollectorTest::fpm_;
std::unique_ptr<testkit::NginxServer> PhpFpmCollectorTest::nginx_;

TEST_F(PhpFpmCollectorTest, CollectsThePoolOfARealServer) {
  LogCapture capture;
  const PhpFpmCollectorFactory factory;
  const auto url = nginx_->url("/status?json");
  auto collector = factory.create({{"status_url", url}}, {});
  ASSERT_TRUE(collector) << collector.error().display();
  const auto first = (*collector)->collect();
  ASSERT_TRUE(first) << first.error().display();
  const auto second = (*collector)->collect();
  ASSERT_TRUE(second) << second.error().display();
  // The connection is logged once, at creation, and not again by either collection, so the count
  // is 1 after two collect calls.
  EXPECT_EQ(count_containing(capture.take(),
                             "DEBUG moxtrellan_agent::collector::phpfpm: Connected to PHP-FPM status at " + url),
            1u);

  // Fourteen metrics in sorted key order, so accepted_conn comes first and total_processes last.
  EXPECT_EQ(second->size(), 14u);
  EXPECT_EQ(second->begin().key(), "accepted_conn");
  EXPECT_EQ((--second->end()).key(), "total_processes");
  EXPECT_EQ((*second)["pool"], "www");
  // These values come from the pool PhpFpmServer starts, not from anything the collector sets.
  EXPECT_EQ((*second)["process_manager"], "static");
  EXPECT_EQ((*second)["total_processes"], 2);
  // Only checks that start_time is a large count of seconds rather than zero or a small uptime.
  EXPECT_GT((*second)["start_time"].get<std::int64_t>(), 1'600'000'000);
  // Each status request is a connection the pool accepted.
  EXPECT_GT((*second)["accepted_conn"].get<std::int64_t>(), (*first)["accepted_conn"].get<std::int64_t>());
  EXPECT_EQ((*collector)->health_check(), HealthStatus::healthy());
  EXPECT_EQ((*collector)->metadata().display_name, "PHP-FPM");
}

TEST_F(PhpFpmCollectorTest, UrlPasswordIsHiddenInTheLog) {
  LogCapture capture;
  const PhpFpmCollectorFactory factory;
  const auto url = nginx_->url("/status?json");
  const auto with_password = "http://monitor:s3cret@" + url.substr(std::string("http://").size());
  auto collector = factory.create({{"status_url", with_password}}, {});
  ASSERT_TRUE(collector) << collector.error().display();
  const auto lines = capture.take();
  // The user name is logged as given; only the password becomes ***.
  EXPECT_EQ(count_containing(lines, "Connected to PHP-FPM status at http://monitor:***@"), 1u);
  EXPECT_EQ(count_containing(lines, "s3cret"), 0u);
}

TEST_F(PhpFpmCollectorTest, StatusPathNotServed) {
  // Builds the collector directly from a config of URL and timeout in seconds; nginx answers 404
  // for a path it does not route to the pool.
  const auto created = PhpFpmCollector::create({nginx_->url("/fpm-status?json"), 5});
  ASSERT_FALSE(created);
  // At creation a 404 carries a hint about pm.status_path; the same status during collection has
  // no hint.
  EXPECT_EQ(created.error(),
            CollectorError::init("PHP-FPM status returned HTTP 404 Not Found: make sure pm.status_path is enabled"));
}

TEST(PhpFpmCollectorAnswers, BadAnswersDuringCollectionAndHealthCheck) {
  // The fake server answers requests in order with the queued responses, one per request.
  FakeHttpServer fake;
  fake.push_response(FakeResponse::json(200, "{}"));  // the constructor's probe: its body is not read
  auto created = PhpFpmCollector::create({fake.url() + "/status?json", 5});
  ASSERT_TRUE(created) << created.error().display();
  auto& collector = **created;

  fake.push_response(FakeResponse::text(404, "File not found."));
  // A 404 during collection is a Collection error, not an Init error.
  EXPECT_EQ(collector.collect().error(), CollectorError::collection("PHP-FPM status returned HTTP 404 Not Found"));
  // Valid JSON missing the other thirteen members is refused with the generic decode text.
  fake.push_response(FakeResponse::json(200, R"({"pool":"www"})"));
  EXPECT_EQ(collector.collect().error(), CollectorError::collection("Failed to parse JSON: error decoding response body"));
  // Keys with spaces are read and given underscore names; a negative count is kept and the
  // processes array is dropped.
  fake.push_response(FakeResponse::json(
      200, R"({"pool":"p","process manager":"ondemand","start time":1,"start since":2,"accepted conn":-3,)"
           R"("listen queue":4,"max listen queue":5,"listen queue len":6,"idle processes":7,)"
           R"("active processes":8,"total processes":9,"max active processes":10,"max children reached":11,)"
           R"("slow requests":12,"processes":[]})"));
  const auto value = collector.collect();
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_EQ((*value)["accepted_conn"], -3);
  EXPECT_EQ((*value)["slow_requests"], 12);
  EXPECT_FALSE(value->contains("processes"));

  // The health check reports a non-2xx status as unhealthy, with the status code and its reason
  // text.
  fake.push_response(FakeResponse::text(500, ""));
  EXPECT_EQ(collector.health_check(), HealthStatus::unhealthy("HTTP status: 500 Internal Server Error"));
  // Two unanswered connections are queued for each call, so it fails even if the client tries a
  // second time.
  fake.push_response(FakeResponse::close_without_answer());
  fake.push_response(FakeResponse::close_without_answer());
  const auto health = collector.health_check();
  EXPECT_TRUE(health.message().starts_with("Connection failed: ")) << health.message();
  fake.push_response(FakeResponse::close_without_answer());
  fake.push_response(FakeResponse::close_without_answer());
  const auto failed = collector.collect();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("HTTP request failed: ")) << failed.error().message();
  // Every request, the constructor's probe included, asks for the configured path and query.
  for (const auto& request : fake.requests()) EXPECT_EQ(request.target, "/status?json");
  EXPECT_TRUE(collector.shutdown());
}

TEST(PhpFpmCollectorAnswers, BodyThatNeverEndsIsTheClientsText) {
  FakeHttpServer fake;
  fake.push_response(FakeResponse::json(200, "{}"));
  // A one-second timeout, so the stalled body ends the request quickly.
  auto created = PhpFpmCollector::create({fake.url() + "/status?json", 1});
  ASSERT_TRUE(created) << created.error().display();
  // The headers arrive but the body never does, so the failure happens while reading the body.
  fake.push_response(FakeResponse::head_then_stall(200));
  const auto failed = (*created)->collect();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Failed to parse JSON: ")) << failed.error().message();
  // The message is the HTTP client's own text, not the fixed decode message that a malformed body
  // gives.
  EXPECT_NE(failed.error().message(), "Failed to parse JSON: error decoding response body");
}

TEST(PhpFpmCollectorAnswers, ConstructorFailures) {
  // Nothing listens on this port, so the probe is refused and creation fails with an Init error.
  const auto port = testkit::free_loopback_port();
  auto created = PhpFpmCollector::create({"http://127.0.0.1:" + std::to_string(port) + "/status?json", 5});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), CollectorError::Kind::Init);
  EXPECT_TRUE(created.error().message().starts_with("Failed to connect to PHP-FPM status: "))
      << created.error().message();

  // A zero time-out is a limit no request meets, never "no limit".
  FakeHttpServer slow;
  FakeResponse late = FakeResponse::json(200, "{}");
  // 300 ms is longer than a zero-second limit, so the probe cannot complete in time.
  late.delay = std::chrono::milliseconds(300);
  slow.push_response(late);
  created = PhpFpmCollector::create({slow.url() + "/status?json", 0});
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().message().starts_with("Failed to connect to PHP-FPM status: "))
      << created.error().message();

  const PhpFpmCollectorFactory factory;
  // The factory checks the settings' types before any connection, so no server is needed and the
  // error kind is Config.
  EXPECT_EQ(factory.create({{"timeout_seconds", "5"}}, {}).error(),
            CollectorError::config("Invalid PHP-FPM config: invalid type: string \"5\", expected u64"));
}

}  // namespace
}  // namespace moxtrellan::collector::phpfpm
