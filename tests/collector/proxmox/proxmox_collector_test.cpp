/*
 * Tests ProxmoxCollector against a FakeProxmoxApi on loopback. It covers how creation picks a
 * node, the Init errors creation reports, that the token stays out of error messages and logs,
 * server certificate checks, health checks against /version, and building through
 * ProxmoxCollectorFactory. Each test gets one fake API in `api`. config() points a ProxmoxConfig
 * at that fake API's port with the default token, and environment() supplies the test CA plus a
 * host-name function. Tests replace `api` to start from empty replies, and reset it so that later
 * requests find no server.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "collector/proxmox/fake_proxmox_api.hpp"
#include "collector/proxmox/proxmox_collector.hpp"
#include "support/json_text.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/test_certificates.hpp"

namespace moxtrellan::collector::proxmox {
namespace {

using testkit::count_containing;
using testkit::LogCapture;
using nlohmann::json;
using testkit::FakeProxmoxApi;
using testkit::FakeResponse;
using testkit::shared_test_pki;

class ProxmoxCollectorTest : public ::testing::Test {
 protected:
  ProxmoxConfig config(std::string node = "") const {
    ProxmoxConfig c;
    c.host = api->host();
    c.port = api->port();
    c.api_token = FakeProxmoxApi::kDefaultToken;
    c.node = std::move(node);
    c.timeout_seconds = 10;
    return c;
  }
  // The lambda's result is the host name that node detection compares with node names; the default
  // "other" matches none of the node names these tests use.
  ProxmoxEnvironment environment(std::string host_name = "other") const {
    return ProxmoxEnvironment{shared_test_pki().ca.cert_pem, [host_name] { return host_name; }};
  }
  // A failed creation is recorded as a test failure without aborting; null is returned so the
  // caller can ASSERT on the pointer.
  std::unique_ptr<ProxmoxCollector> create(ProxmoxConfig c) {
    auto collector = ProxmoxCollector::create(std::move(c), environment());
    EXPECT_TRUE(collector) << collector.error().display();
    return collector ? std::move(*collector) : nullptr;
  }

  // Serves the shared PKI's server certificate; creation with verify_ssl on accepts it because
  // environment() hands over the matching CA.
  std::unique_ptr<FakeProxmoxApi> api = std::make_unique<FakeProxmoxApi>(shared_test_pki().server);
};

// ---- set-up

TEST_F(ProxmoxCollectorTest, ConfiguredNodeIsUsedWithoutAskingForTheList) {
  // A configured node still has its VM list fetched at creation; without this reply the unknown
  // path would answer 500 and creation would fail.
  api->set_vm_list("pve2", json::array());
  auto collector = create(config("pve2"));
  ASSERT_TRUE(collector);
  EXPECT_EQ(collector->node(), "pve2");
  EXPECT_EQ(collector->base_url(), fmt::format("https://127.0.0.1:{}/api2/json", api->port()));
  EXPECT_EQ(collector->metadata().display_name, "Proxmox VMs");
  EXPECT_EQ(collector->metadata().version, "0.1.131");
  // Exactly one request, and no /nodes: a configured node skips the node list.
  EXPECT_EQ(api->paths(), std::vector<std::string>{"/nodes/pve2/qemu"});
  const auto request = api->server().requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(*request.header("Authorization"), std::string("PVEAPIToken=") + FakeProxmoxApi::kDefaultToken);
  EXPECT_TRUE(request.body.empty());
}

TEST_F(ProxmoxCollectorTest, NodeIsChosenFromTheList) {
  struct Case {
    std::vector<std::string> nodes;
    std::string host_name;
    std::string chosen;
    std::string log;
  };
  // A lone node is taken whatever the host name. With several nodes, only an exact, case-sensitive
  // match of the whole host name wins: "PVE2" and "pve2.example.com" both fall back to the first
  // node.
  const std::vector<Case> cases = {
      {{"pve"}, "other", "pve", "Auto-detected Proxmox node: pve"},
      {{"pve1", "pve2"}, "pve2", "pve2", "Matched Proxmox node by hostname: pve2"},
      {{"pve1", "pve2"}, "PVE2", "pve1", "Could not match hostname 'PVE2' to a Proxmox node, using first node: pve1"},
      {{"pve1", "pve2"}, "pve2.example.com", "pve1",
       "Could not match hostname 'pve2.example.com' to a Proxmox node, using first node: pve1"},
  };
  for (const auto& c : cases) {
    api->set_nodes(c.nodes);
    // Creation reads the chosen node's VM list, so every candidate gets an empty one.
    for (const auto& node : c.nodes) api->set_vm_list(node, json::array());
    // The capture is taken around creation only, so `lines` holds just the messages that creation
    // logged.
    LogCapture capture;
    auto collector = ProxmoxCollector::create(config(), environment(c.host_name));
    const auto lines = capture.take();
    ASSERT_TRUE(collector) << collector.error().display();
    EXPECT_EQ((*collector)->node(), c.chosen);
    EXPECT_EQ(count_containing(lines, c.log), 1u) << c.log;
    EXPECT_EQ(count_containing(lines, FakeProxmoxApi::kDefaultToken), 0u);
  }
}

TEST_F(ProxmoxCollectorTest, ConstructionFailures) {
  struct Case {
    std::function<void(FakeProxmoxApi&)> arrange;
    ProxmoxConfig settings;
    std::string error;
  };
  // The fake API answers 401 to any token but its own.
  auto wrong_token = config("pve");
  wrong_token.api_token = "monitor@pve!agent=wrong";
  // Order of cases: empty node list, 500 on /nodes, an entry lacking `node`, a non-JSON body
  // (message checked by prefix only, since its tail comes from the JSON reader), no VM list reply
  // for the configured node, and a rejected token.
  const std::vector<Case> cases = {
      {[](FakeProxmoxApi& a) { a.set_nodes({}); }, config(), "No Proxmox nodes found"},
      {[](FakeProxmoxApi& a) { a.set_reply("/nodes", FakeResponse::json(500, "{\"data\":null}")); }, config(),
       "Proxmox nodes API error: HTTP status 500 Internal Server Error"},
      {[](FakeProxmoxApi& a) { a.set_data("/nodes", json{{{"name", "pve"}}}); }, config(),
       "Failed to parse nodes response: error decoding response body: missing field `node`"},
      {[](FakeProxmoxApi& a) { a.set_reply("/nodes", FakeResponse::text(200, "<html>")); }, config(), ""},
      {[](FakeProxmoxApi&) {}, config("pve"), "Proxmox API error: HTTP status 500 Internal Server Error"},
      {[](FakeProxmoxApi& a) { a.set_vm_list("pve", json::array()); }, wrong_token,
       "Proxmox API error: HTTP status 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    // A fresh server per case drops earlier replies; its port changes, hence the port is copied
    // into the settings below.
    api = std::make_unique<FakeProxmoxApi>(shared_test_pki().server);
    c.arrange(*api);
    auto settings = c.settings;
    settings.port = api->port();
    const auto collector = ProxmoxCollector::create(settings, environment());
    ASSERT_FALSE(collector) << c.error;
    EXPECT_EQ(collector.error().kind(), CollectorError::Kind::Init);
    if (c.error.empty()) {
      EXPECT_EQ(collector.error().message().rfind("Failed to parse nodes response: ", 0), 0u)
          << collector.error().message();
    } else {
      EXPECT_EQ(collector.error().message(), c.error);
    }
  }
}

// Two failure points are checked. With a node set, the first request is the VM list and fails as a
// connection error. With the node cleared, it is /nodes and fails as a fetch. A request count of
// zero shows the bad header never left the client.
TEST_F(ProxmoxCollectorTest, TransportFailuresNeverShowTheToken) {
  // A token that is no valid header value: the request is refused before sending.
  auto broken = config("pve");
  broken.api_token = "monitor@pve!agent=abc\r\nX-Injected: 1";
  auto refused = ProxmoxCollector::create(broken, environment());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("Failed to connect to Proxmox API: ", 0), 0u)
      << refused.error().message();
  EXPECT_EQ(refused.error().message().find("abc"), std::string::npos);

  broken.node.clear();
  refused = ProxmoxCollector::create(broken, environment());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("Failed to fetch nodes: ", 0), 0u) << refused.error().message();
  EXPECT_EQ(api->server().request_count(), 0u);

  // Nobody listening any more.
  const auto gone = config();
  // config() reads the port from `api`, so the settings are taken first; after reset that port has
  // no server.
  api.reset();
  refused = ProxmoxCollector::create(gone, environment());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("Failed to fetch nodes: ", 0), 0u) << refused.error().message();
  EXPECT_EQ(refused.error().message().find(FakeProxmoxApi::kDefaultToken), std::string::npos);
}

// The untrusted certificate fails the TLS check before any request is recorded; turning verify_ssl
// off lets the same server through.
TEST_F(ProxmoxCollectorTest, ServerCertificateIsCheckedUnlessVerifySslIsOff) {
  FakeProxmoxApi untrusted(shared_test_pki().untrusted);
  untrusted.set_vm_list("pve", json::array());
  auto settings = config("pve");
  settings.port = untrusted.port();

  const auto refused = ProxmoxCollector::create(settings, environment());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("Failed to connect to Proxmox API: ", 0), 0u)
      << refused.error().message();
  EXPECT_EQ(untrusted.server().request_count(), 0u);

  settings.verify_ssl = false;
  const auto accepted = ProxmoxCollector::create(settings, environment());
  ASSERT_TRUE(accepted) << accepted.error().display();
}

// ---- health and shutdown

TEST_F(ProxmoxCollectorTest, HealthFollowsTheVersionRequest) {
  api->set_vm_list("pve", json::array());
  auto collector = create(config("pve"));
  ASSERT_TRUE(collector);

  // /version answering 200 makes the collector healthy.
  api->set_version();
  EXPECT_EQ(collector->health_check(), HealthStatus::healthy());
  EXPECT_EQ(api->paths().back(), "/version");

  api->set_reply("/version", FakeResponse::json(503, "{\"data\":null}"));
  // An unhealthy message carries the status code and its reason phrase; a code with no known
  // phrase, such as 599, reads "<unknown status code>".
  EXPECT_EQ(collector->health_check(), HealthStatus::unhealthy("Proxmox API returned 503 Service Unavailable"));
  api->set_reply("/version", FakeResponse::json(599, "{\"data\":null}"));
  EXPECT_EQ(collector->health_check(), HealthStatus::unhealthy("Proxmox API returned 599 <unknown status code>"));

  api.reset();
  const auto down = collector->health_check();
  EXPECT_EQ(down.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_EQ(down.message().rfind("Proxmox not reachable: ", 0), 0u) << down.message();

  LogCapture capture;
  // Shutdown still succeeds, and logs once, after the API is gone.
  EXPECT_TRUE(collector->shutdown());
  EXPECT_EQ(count_containing(capture.take(), "Proxmox collector shutting down"), 1u);
}

TEST_F(ProxmoxCollectorTest, FactoryBuildsFromSettings) {
  api->set_vm_list("pve", json::array());
  const ProxmoxCollectorFactory factory(environment());
  const auto made = factory.create(json{{"host", api->host()},
                                        {"port", api->port()},
                                        {"api_token", FakeProxmoxApi::kDefaultToken},
                                        {"node", "pve"}},
                                   {});
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ((*made)->metadata().name, "proxmox");

  const auto failed = factory.create(json{{"port", api->port()}, {"api_token", "x"}, {"node", "pve"}}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CollectorError::init("Proxmox API error: HTTP status 401 Unauthorized"));
}

}  // namespace
}  // namespace moxtrellan::collector::proxmox
