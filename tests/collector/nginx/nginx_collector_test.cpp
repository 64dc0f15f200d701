// The nginx collector against a real nginx (stub_status) and, for the answers a healthy
// server never gives, a fake one.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "collector/nginx/nginx_collector.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/fake_http_server.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/loopback_port.hpp"
#include "testkit/web_servers.hpp"

namespace moxtrellan::collector::nginx {
namespace {

using testkit::count_containing;
using testkit::LogCapture;
using testkit::FakeHttpServer;
using testkit::FakeResponse;
using testkit::NginxServer;
using testkit::TempDir;

// One real nginx is started for the whole suite, and only if the program is installed. Every test
// shares it. Each test is skipped when nginx is missing and fails with the server's log if the
// server never became ready.
class NginxCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NginxServer::program()) return;
    server_ = std::make_unique<NginxServer>(
        testkit::NginxServerOptions{"www.Example.com example.com localhost _ 10.0.0.5", std::nullopt});
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!NginxServer::program()) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(server_->ready()) << server_->log();
  }

  std::string script(const std::string& name, const std::string& body) {
    return dir_.write_executable(name, "#!/bin/sh\n" + body).string();
  }
  // Sources that never reach the machine's own sudo or /etc/nginx.
  HostnameSources quiet_sources() {
    HostnameSources s;
    // This sudo always fails with the password message, which is the exact text the logging test
    // expects in its warnings.
    s.sudo_program = script("sudo", "echo 'sudo: a password is required' >&2\nexit 1\n");
    s.config_paths = {};
    return s;
  }
  NginxConfig config_for(const std::string& url) {
    NginxConfig config;
    config.status_url = url;
    // The nginx here always fails, so its dump yields nothing and the names fall through to the
    // failing sudo and the empty path list.
    config.nginx_binary = script("nginx-missing", "echo 'nginx: [emerg] cannot load' >&2\nexit 1\n");
    return config;
  }

  static std::unique_ptr<NginxServer> server_;
  TempDir dir_;
};

std::unique_ptr<NginxServer> NginxCollectorTest::server_;

TEST_F(NginxCollectorTest, CollectsCountersAndServerNamesOfARealServer) {
  NginxConfig config;
  config.status_url = server_->url("/nginx_status");
  config.nginx_binary = server_->wrapper().string();  // `-T` dumps this server's configuration
  auto collector = NginxCollector::create(config, quiet_sources());
  ASSERT_TRUE(collector) << collector.error().display();
  EXPECT_EQ((*collector)->metadata().display_name, "Nginx Web Server");
  // hostnames() already has a value right after create, so the names are read at construction,
  // before any collect.
  ASSERT_TRUE((*collector)->hostnames());
  EXPECT_EQ(*(*collector)->hostnames(), (std::vector<std::string>{"example.com", "www.example.com"}));

  // Two collections are made, because the second total of requests must exceed the first.
  const auto first = (*collector)->collect();
  ASSERT_TRUE(first) << first.error().display();
  const auto second = (*collector)->collect();
  ASSERT_TRUE(second) << second.error().display();

  // Eight keys: the seven counters plus hostnames.
  EXPECT_EQ(second->size(), 8u);
  for (const auto* key : {"accepts", "active_connections", "handled", "reading", "requests", "waiting", "writing"}) {
    ASSERT_TRUE(second->contains(key) && (*second)[key].is_number_unsigned()) << key;
  }
  EXPECT_EQ((*second)["hostnames"], nlohmann::json::array({"example.com", "www.example.com"}));
  EXPECT_GE((*second)["active_connections"].get<std::uint64_t>(), 1u);  // this request's connection
  EXPECT_GE((*second)["writing"].get<std::uint64_t>(), 1u);
  // The server's running totals grow with every request (the probe and the first collection).
  EXPECT_GT((*second)["requests"].get<std::uint64_t>(), (*first)["requests"].get<std::uint64_t>());
  // accepts is at least handled, because nginx handles no more connections than it accepts.
  EXPECT_GE((*second)["accepts"].get<std::uint64_t>(), (*second)["handled"].get<std::uint64_t>());
  EXPECT_EQ((*collector)->health_check(), HealthStatus::healthy());
}

TEST_F(NginxCollectorTest, WithoutServerNamesNothingIsRun) {
  const auto marker = dir_.path() / "ran";
  NginxConfig config;
  config.status_url = server_->url("/nginx_status");
  config.parse_hostnames = false;
  // With parse_hostnames off, this stub would leave a marker if it ran. No marker appears, and the
  // result holds only the seven counters.
  config.nginx_binary = script("nginx", "touch " + marker.string() + "\n");
  auto collector = NginxCollector::create(config, quiet_sources());
  ASSERT_TRUE(collector) << collector.error().display();
  const auto value = (*collector)->collect();
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_FALSE(value->contains("hostnames"));
  EXPECT_EQ(value->size(), 7u);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(NginxCollectorTest, UnreadableServerNamesAreLoggedAndCollectionGoesOn) {
  LogCapture capture;
  auto collector = NginxCollector::create(config_for(server_->url("/nginx_status")), quiet_sources());
  ASSERT_TRUE(collector) << collector.error().display();
  const auto value = (*collector)->collect();
  const auto lines = capture.take();
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_FALSE(value->contains("hostnames"));
  // Each failure is logged once: "parse" at create and "refresh" at collect, both carrying sudo's
  // message. A DEBUG line records the status URL once.
  EXPECT_EQ(count_containing(lines, "WARN moxtrellan_agent::collector::nginx: Failed to parse Nginx hostnames: "
                                    "nginx -T failed: sudo: a password is required"),
            1u);
  EXPECT_EQ(count_containing(lines, "WARN moxtrellan_agent::collector::nginx: Failed to refresh Nginx hostnames: "
                                    "nginx -T failed: sudo: a password is required"),
            1u);
  EXPECT_EQ(count_containing(lines, "DEBUG moxtrellan_agent::collector::nginx: Connected to Nginx status at " +
                                        server_->url("/nginx_status")),
            1u);
}

TEST_F(NginxCollectorTest, FailedRefreshKeepsThePreviousNames) {
  const auto flag = dir_.path() / "fail";
  NginxConfig config = config_for(server_->url("/nginx_status"));
  config.nginx_binary = script(
      "nginx", "[ -e " + flag.string() + " ] && { echo broken >&2; exit 1; }\necho 'server_name kept.example.com;'\n");
  auto collector = NginxCollector::create(config, quiet_sources());
  ASSERT_TRUE(collector) << collector.error().display();
  dir_.write("fail", "");
  const auto value = (*collector)->collect();
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_EQ((*value)["hostnames"], nlohmann::json::array({"kept.example.com"}));
}

TEST_F(NginxCollectorTest, StatusPageMissingAtStart) {
  // A 404 from the status URL during create is an init error, and its message hints at enabling
  // stub_status.
  auto collector = NginxCollector::create(config_for(server_->url("/missing")), quiet_sources());
  ASSERT_FALSE(collector);
  EXPECT_EQ(collector.error(),
            CollectorError::init("Nginx status returned HTTP 404 Not Found: make sure stub_status is enabled"));
}

TEST_F(NginxCollectorTest, UnreachableStatusPage) {
  // free_loopback_port supplies a port with nothing listening, so the connection fails. Only the
  // message prefix is checked because the system's error text follows it.
  const auto port = testkit::free_loopback_port();
  auto collector =
      NginxCollector::create(config_for("http://127.0.0.1:" + std::to_string(port) + "/nginx_status"), quiet_sources());
  ASSERT_FALSE(collector);
  EXPECT_EQ(collector.error().kind(), CollectorError::Kind::Init);
  EXPECT_TRUE(collector.error().message().starts_with("Failed to connect to Nginx status: "))
      << collector.error().message();
}

TEST(NginxCollectorAnswers, BadAnswersDuringCollectionAndHealthCheck) {
  // Each push_response supplies the answer to one later request. parse_hostnames is off, so create
  // sends only the single probe.
  FakeHttpServer fake;
  NginxConfig config;
  config.status_url = fake.url() + "/nginx_status";
  config.parse_hostnames = false;
  // An empty 200 body is enough for create, so the probe checks the status but not the page
  // format.
  fake.push_response(FakeResponse::text(200, ""));  // the constructor's probe
  auto created = NginxCollector::create(config);
  ASSERT_TRUE(created) << created.error().display();
  auto& collector = **created;

  fake.push_response(FakeResponse::text(404, "not here"));
  EXPECT_EQ(collector.collect().error(), CollectorError::collection("Nginx status returned HTTP 404 Not Found"));
  fake.push_response(FakeResponse::text(200, "Active connections: 1\nserver\n1 2 3\n"));
  EXPECT_EQ(collector.collect().error(),
            CollectorError::collection("Invalid stub_status format: expected 4 lines, got 3"));
  // The fourth line lacks a Waiting count, so all three of its counts read as zero even though it
  // says Reading: 1 Writing: 2.
  fake.push_response(FakeResponse::text(200, "Active connections: 3\nserver\n1 2 3\nReading: 1 Writing: 2\n"));
  const auto value = collector.collect();
  ASSERT_TRUE(value) << value.error().display();
  // There is no hostnames key because parse_hostnames is off. The keys come out in sorted order.
  EXPECT_EQ(to_string(*value), R"({"accepts":1,"active_connections":3,"handled":2,"reading":0,"requests":3,"waiting":0,"writing":0})");

  fake.push_response(FakeResponse::text(500, ""));
  // The unhealthy message carries the code and its reason phrase. 599 has no phrase, so it shows
  // "<unknown status code>".
  EXPECT_EQ(collector.health_check(), HealthStatus::unhealthy("HTTP status: 500 Internal Server Error"));
  fake.push_response(FakeResponse::text(599, ""));
  EXPECT_EQ(collector.health_check(), HealthStatus::unhealthy("HTTP status: 599 <unknown status code>"));
  // Twice: a client may send again once when a kept-alive connection closes unanswered.
  fake.push_response(FakeResponse::close_without_answer());
  fake.push_response(FakeResponse::close_without_answer());
  const auto health = collector.health_check();
  EXPECT_EQ(health.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_TRUE(health.message().starts_with("Connection failed: ")) << health.message();
  fake.push_response(FakeResponse::close_without_answer());
  fake.push_response(FakeResponse::close_without_answer());
  // For collect, the same closed connections give "HTTP request failed:" rather than the health
  // check's "Connection failed:".
  const auto failed = collector.collect();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("HTTP request failed: ")) << failed.error().message();

  // The probe and the health checks send no headers of the collector's own and read no body.
  for (const auto& request : fake.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/nginx_status");
  }
  EXPECT_TRUE(collector.shutdown());
}

TEST(NginxCollectorAnswers, BodyThatNeverEnds) {
  FakeHttpServer fake;
  NginxConfig config;
  config.status_url = fake.url() + "/nginx_status";
  config.parse_hostnames = false;
  // The headers arrive but the body stalls. One second ends the read, which is reported as "Failed
  // to read response:" rather than as a connection error.
  config.timeout_seconds = 1;
  fake.push_response(FakeResponse::text(200, ""));
  auto created = NginxCollector::create(config);
  ASSERT_TRUE(created) << created.error().display();
  fake.push_response(FakeResponse::head_then_stall(200));
  const auto failed = (*created)->collect();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Failed to read response: ")) << failed.error().message();
}

TEST(NginxCollectorFactoryTest, SettingsAreReadOnlyFromANonEmptyObject) {
  const NginxCollectorFactory factory;
  EXPECT_EQ(factory.name(), "nginx");
  // The factory names itself nginx and reports available.
  EXPECT_TRUE(factory.is_available());
  // Anything but a non-empty object means the defaults: the constructor runs (and fails or
  // succeeds on this host's port 80), never a settings error.
  for (const auto& settings : {nlohmann::json(), nlohmann::json::object(), nlohmann::json("text"),
                               nlohmann::json::array({1, 2})}) {
    const auto created = factory.create(settings, {});
    // Success depends on whether this host's port 80 answers, so only the error kind is checked,
    // and only when create fails.
    if (!created) {
      EXPECT_EQ(created.error().kind(), CollectorError::Kind::Init) << settings;
    }
  }
  // "5" is a type error for u64, while -1 is the right type but out of range, so it is a value
  // error.
  const std::vector<std::pair<nlohmann::json, std::string>> bad = {
      {{{"timeout_seconds", "5"}}, "Invalid Nginx config: invalid type: string \"5\", expected u64"},
      {{{"timeout_seconds", -1}}, "Invalid Nginx config: invalid value: integer `-1`, expected u64"},
      {{{"parse_hostnames", "yes"}}, "Invalid Nginx config: invalid type: string \"yes\", expected a boolean"},
      {{{"status_url", 80}}, "Invalid Nginx config: invalid type: integer `80`, expected a string"},
  };
  for (const auto& [settings, message] : bad) {
    const auto created = factory.create(settings, {});
    ASSERT_FALSE(created) << settings;
    EXPECT_EQ(created.error(), CollectorError::config(message));
  }
}

TEST(NginxSettings, DefaultsAndPartialObjects) {
  EXPECT_EQ(*nginx_config_from_settings(nullptr), NginxConfig{});
  const auto partial = nginx_config_from_settings({{"timeout_seconds", 9}, {"unknown", true}});
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(partial->timeout_seconds, 9u);
  EXPECT_EQ(partial->status_url, "http://127.0.0.1/nginx_status");
  EXPECT_TRUE(partial->parse_hostnames);
  EXPECT_EQ(partial->nginx_binary, "nginx");
}

}  // namespace
}  // namespace moxtrellan::collector::nginx
