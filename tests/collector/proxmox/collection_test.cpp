/*
 * Tests ProxmoxCollector::collect against FakeProxmoxApi, a TLS fake of the Proxmox API. The
 * fixture builds a collector for a node and remembers how many requests its creation made, so
 * cycle_paths shows only the requests made by collect. Each test sets replies for the list, status
 * and guest-agent paths, runs one or more cycles under LogCapture, and checks the JSON result, the
 * requested paths in order and the warning lines. The cases cover per-VM failures being logged and
 * skipped, ignored and stopped VMs not being queried, fallback to the status disk figures, list
 * failures ending the cycle, and node names from the API sent as one encoded path segment.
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
using testkit::proxmox_guest_fs;
using testkit::proxmox_vm_entry;
using testkit::proxmox_vm_status;

class ProxmoxCollectionTest : public ::testing::Test {
 protected:
  // Creation fails through an expectation and returns nullptr, so each test's ASSERT_TRUE stops it
  // cleanly.
  std::unique_ptr<ProxmoxCollector> create(const std::string& node, bool include_stopped = true,
                                           std::vector<std::uint64_t> ignore = {}) {
    api.set_vm_list(node, json::array());  // for the probe; tests set the real list afterwards
    ProxmoxConfig c;
    c.host = api.host();
    c.port = api.port();
    c.api_token = FakeProxmoxApi::kDefaultToken;
    c.node = node;
    c.include_stopped = include_stopped;
    c.ignore_vmids = std::move(ignore);
    auto collector = ProxmoxCollector::create(std::move(c), ProxmoxEnvironment{shared_test_pki().ca.cert_pem, {}});
    EXPECT_TRUE(collector) << collector.error().display();
    // Every request before this index belongs to creation, not to a cycle.
    first_request = api.server().request_count();
    return collector ? std::move(*collector) : nullptr;
  }
  // Paths requested since the collector was built.
  std::vector<std::string> cycle_paths() const {
    const auto all = api.paths();
    return {all.begin() + static_cast<std::ptrdiff_t>(first_request), all.end()};
  }

  FakeProxmoxApi api{shared_test_pki().server};
  std::size_t first_request = 0;
};

// Template 9000 is neither requested nor reported, and 102 fails and is dropped, leaving vm_count
// 4. running_count 2 covers 100 and 103; paused 104 is not counted.
TEST_F(ProxmoxCollectionTest, ReportsTheNodesVms) {
  auto collector = create("pve");
  ASSERT_TRUE(collector);
  json tagged = proxmox_vm_entry(100, "web", "running");
  tagged["tags"] = "prod;web";
  json template_vm = proxmox_vm_entry(9000, "tmpl", "stopped");
  template_vm["template"] = 1;
  json not_template = proxmox_vm_entry(103, "db", "running");
  not_template["template"] = 0;
  api.set_vm_list("pve", json::array({tagged, template_vm, proxmox_vm_entry(101, "", "stopped"),
                                      proxmox_vm_entry(102, "broken", "running"), not_template,
                                      proxmox_vm_entry(104, "ignored-later", "paused")}));
  api.set_vm_status("pve", 100, proxmox_vm_status("running", 0.25, 2, 2048, 512, 1000, 0));
  api.set_guest_fs("pve", 100, json::array({proxmox_guest_fs("/", 100, 40), proxmox_guest_fs("/boot", 50, 10)}));
  api.set_vm_status("pve", 101, proxmox_vm_status("stopped", 0.0, 1, 0, 0, 3000, 0));
  // A 500 reply for 102's status, used to check that one VM's failure does not end the cycle.
  api.set_reply("/nodes/pve/qemu/102/status/current", FakeResponse::json(500, "{\"data\":null}"));
  api.set_vm_status("pve", 103, proxmox_vm_status("running", 0.5, 4, 4096, 1024, 5000, 7));
  // 103 has no guest agent: its request gets the API's error answer.
  api.set_vm_status("pve", 104, proxmox_vm_status("paused", 0.0, 1, 1024, 256, 2000, 0));

  LogCapture capture;
  const auto value = collector->collect();
  const auto lines = capture.take();
  ASSERT_TRUE(value) << value.error().display();

  // Exactly one warning is logged, for 102.
  EXPECT_EQ(count_containing(lines, "Failed to get status for VM 102 (broken): Collection error: Proxmox VM 102 "
                                    "status error: HTTP status 500 Internal Server Error"),
            1u);
  EXPECT_EQ(count_containing(lines, " WARN "), 1u);
  // Statuses are fetched in list order; get-fsinfo is requested only for the running VMs 100 and
  // 103.
  EXPECT_EQ(cycle_paths(), (std::vector<std::string>{
                               "/nodes/pve/qemu",
                               "/nodes/pve/qemu/100/status/current",
                               "/nodes/pve/qemu/100/agent/get-fsinfo",
                               "/nodes/pve/qemu/101/status/current",
                               "/nodes/pve/qemu/102/status/current",
                               "/nodes/pve/qemu/103/status/current",
                               "/nodes/pve/qemu/103/agent/get-fsinfo",
                               "/nodes/pve/qemu/104/status/current",
                           }));
  // 100's disk figures come from the guest filesystems: 100+50 total and 40+10 used.
  // memory_percent is 512/2048 = 25.
  const std::string vm100 =
      R"({"cpu_percent":25.0,"cpus":2,"disk_max":150,"disk_used":50,"memory_max":2048,"memory_percent":25.0,)"
      R"("memory_used":512,"name":"web","net_in":123456,"net_out":654321,"status":"running","tags":"prod;web",)"
      R"("uptime":3600,"vmid":100})";
  // A nameless VM is shown as "VM 101". Its maxmem of 0 gives memory_percent 0.0, and tags are
  // null when absent.
  const std::string vm101 =
      R"({"cpu_percent":0.0,"cpus":1,"disk_max":3000,"disk_used":0,"memory_max":0,"memory_percent":0.0,)"
      R"("memory_used":0,"name":"VM 101","net_in":123456,"net_out":654321,"status":"stopped","tags":null,)"
      R"("uptime":0,"vmid":101})";
  // 103's agent request gets the error answer, so the disk figures fall back to status values 5000
  // and 7.
  const std::string vm103 =
      R"({"cpu_percent":50.0,"cpus":4,"disk_max":5000,"disk_used":7,"memory_max":4096,"memory_percent":25.0,)"
      R"("memory_used":1024,"name":"db","net_in":123456,"net_out":654321,"status":"running","tags":null,)"
      R"("uptime":3600,"vmid":103})";
  const std::string vm104 =
      R"({"cpu_percent":0.0,"cpus":1,"disk_max":2000,"disk_used":0,"memory_max":1024,"memory_percent":25.0,)"
      R"("memory_used":256,"name":"ignored-later","net_in":123456,"net_out":654321,"status":"paused","tags":null,)"
      R"("uptime":0,"vmid":104})";
  // The totals add up per VM: cpu 25+50+0+0 = 75 and memory 512+0+1024+256 = 1792.
  EXPECT_EQ(support::to_compact(*value),
            R"({"node":"pve","running_count":2,"total_cpu_percent":75.0,"total_memory_used":1792,"vm_count":4,)"
            R"("vms":[)" + vm100 + "," + vm101 + "," + vm103 + "," + vm104 + "]}");
}

// With include_stopped off, 101 is never requested and ignored 100 is skipped as well. 105's cpus
// of -1 fails to decode, so nothing is reported.
TEST_F(ProxmoxCollectionTest, StoppedAndIgnoredVmsCauseNoRequest) {
  auto collector = create("pve", /*include_stopped=*/false, /*ignore=*/{100});
  ASSERT_TRUE(collector);
  api.set_vm_list("pve", json::array({proxmox_vm_entry(100, "web", "running"), proxmox_vm_entry(101, "", "stopped"),
                                      proxmox_vm_entry(105, "", "running")}));
  api.set_reply("/nodes/pve/qemu/105/status/current", FakeResponse::json(200, R"({"data":{"cpus":-1}})"));

  LogCapture capture;
  const auto value = collector->collect();
  const auto lines = capture.take();
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_EQ(support::to_compact(*value),
            R"({"node":"pve","running_count":0,"total_cpu_percent":-0.0,"total_memory_used":0,"vm_count":0,"vms":[]})");
  EXPECT_EQ(cycle_paths(), (std::vector<std::string>{"/nodes/pve/qemu", "/nodes/pve/qemu/105/status/current"}));
  // A VM without a name shows empty parentheses.
  EXPECT_EQ(count_containing(lines, "Failed to get status for VM 105 (): Collection error: Failed to parse VM 105 "
                                    "status: error decoding response body: invalid value: integer `-1`, expected u32"),
            1u);
}

// A 3000-byte name is cut to its first 1024 bytes, followed by an ellipsis and the original
// length.
TEST_F(ProxmoxCollectionTest, ALongVmNameIsCutInTheLogLine) {
  auto collector = create("pve");
  ASSERT_TRUE(collector);
  api.set_vm_list("pve", json::array({proxmox_vm_entry(106, std::string(3000, 'n'), "running")}));
  api.set_reply("/nodes/pve/qemu/106/status/current", FakeResponse::json(500, "{}"));
  LogCapture capture;
  ASSERT_TRUE(collector->collect());
  EXPECT_EQ(count_containing(capture.take(), "Failed to get status for VM 106 (" + std::string(1024, 'n') +
                                                 "\u2026 (3000 bytes)): Collection error: Proxmox VM 106 status error"),
            1u);
}

// The same collector runs one cycle per faulty agent answer. Each time the disk figures stay at
// the status values 777 and 33, and no line mentioning proxmox is logged.
TEST_F(ProxmoxCollectionTest, GuestAgentProblemsFallBackToStatusFigures) {
  auto collector = create("pve");
  ASSERT_TRUE(collector);
  const std::vector<FakeResponse> agent_answers = {
      FakeResponse::json(200, R"({"data":{"result":[{"name":"sda1"},{"mountpoint":"/"}]}})"),  // no totals
      FakeResponse::json(200, R"({"data":{"result":[]}})"),
      FakeResponse::json(200, R"({"data":{}})"),
      FakeResponse::json(200, R"({"data":{"result":[{"total-bytes":-5}]}})"),
      FakeResponse::json(200, "not json"),
      FakeResponse::json(500, R"({"data":null})"),
      FakeResponse::close_without_answer(),
  };
  api.set_vm_list("pve", json::array({proxmox_vm_entry(100, "web", "running")}));
  api.set_vm_status("pve", 100, proxmox_vm_status("running", 0.1, 1, 100, 50, 777, 33));
  for (const auto& answer : agent_answers) {
    api.set_reply("/nodes/pve/qemu/100/agent/get-fsinfo", answer);
    LogCapture capture;
    const auto value = collector->collect();
    const auto lines = capture.take();
    ASSERT_TRUE(value) << value.error().display();
    // The answers cover missing totals, an empty result, no result key, a negative size, a body
    // that is not JSON, a 500 and a dropped connection.
    EXPECT_EQ((*value)["vms"][0]["disk_max"], 777u) << answer.body;
    EXPECT_EQ((*value)["vms"][0]["disk_used"], 33u) << answer.body;
    EXPECT_EQ(count_containing(lines, "proxmox"), 0u) << answer.body;
  }
}

// A failure of the VM list itself makes collect fail with a Collection error. rfind(…, 0) == 0
// checks that the message starts with the expected text.
TEST_F(ProxmoxCollectionTest, ListFailuresEndTheCycle) {
  auto collector = create("pve");
  ASSERT_TRUE(collector);
  struct Case {
    FakeResponse answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {FakeResponse::json(403, R"({"data":null})"), "Proxmox API error: HTTP status 403 Forbidden"},
      {FakeResponse::json(200, R"({"data":[{"vmid":"100","status":"running"}]})"),
       "Failed to parse VMs: error decoding response body: invalid type: string \"100\", expected u64"},
      {FakeResponse::json(200, R"({"data":[{"vmid":100,"status":"running","template":1.0}]})"),
       "Failed to parse VMs: error decoding response body: invalid type: floating point `1.0`, expected u8"},
      {FakeResponse::close_without_answer(), "Failed to list VMs: "},
  };
  for (const auto& c : cases) {
    api.set_reply("/nodes/pve/qemu", c.answer);
    const auto value = collector->collect();
    ASSERT_FALSE(value) << c.error;
    EXPECT_EQ(value.error().kind(), CollectorError::Kind::Collection);
    EXPECT_EQ(value.error().message().rfind(c.error, 0), 0u) << value.error().message();
  }
}

// No node is configured, so the collector takes the name from /nodes. The slashes and question
// mark are percent-encoded into one segment, which is why the replies are registered under the
// encoded path.
TEST_F(ProxmoxCollectionTest, NodeNamesFromTheApiStayOneSegment) {
  api.set_nodes({"pve/../../version?"});
  api.set_vm_list("pve%2F..%2F..%2Fversion%3F", json::array({proxmox_vm_entry(7, "x", "stopped")}));
  api.set_vm_status("pve%2F..%2F..%2Fversion%3F", 7, proxmox_vm_status("stopped", 0.0, 1, 1, 1, 1, 1));
  ProxmoxConfig c;
  c.host = api.host();
  c.port = api.port();
  c.api_token = FakeProxmoxApi::kDefaultToken;
  auto collector = ProxmoxCollector::create(c, ProxmoxEnvironment{shared_test_pki().ca.cert_pem, {}});
  ASSERT_TRUE(collector) << collector.error().display();
  EXPECT_EQ((*collector)->node(), "pve/../../version?");
  const auto value = (*collector)->collect();
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_EQ((*value)["node"], "pve/../../version?");
  // vm_count 1 shows the encoded list path was reached; the output still carries the raw name.
  EXPECT_EQ((*value)["vm_count"], 1u);
}

}  // namespace
}  // namespace moxtrellan::collector::proxmox
