/*
 * Tests the parts of the Proxmox collector that need no server. These are decoding reply bodies
 * into records, building ProxmoxVmMetrics from a VM's list entry, status and guest disk totals,
 * the rules that skip VMs, and the per-node summary JSON. Each decode error starts with "error
 * decoding response body: ". A known field that appears twice is an error, while unknown keys are
 * ignored even when they repeat.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "collector/proxmox/api_records.hpp"
#include "collector/proxmox/vm_metrics.hpp"
#include "support/json_text.hpp"

namespace moxtrellan::collector::proxmox {
namespace {

// Unknown keys such as pid are ignored. A missing name becomes "", and null template or tags
// become empty optionals. Status fields that are left out default to 0, an integer cpu reads as a
// double, and each fs entry may omit either byte count.
TEST(ProxmoxReplies, DecodeTheFieldsTheCollectorReads) {
  const auto list = decode_vm_list(
      R"({"data":[{"vmid":100,"name":"web","status":"running","template":0,"tags":"prod;web","pid":4342,"cpu":0.1},)"
      R"({"vmid":105,"status":"stopped","template":null,"tags":null}]})");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].vmid, 100u);
  EXPECT_EQ((*list)[0].name, "web");
  EXPECT_EQ((*list)[0].template_flag, std::uint8_t{0});
  EXPECT_EQ((*list)[0].tags, "prod;web");
  EXPECT_EQ((*list)[1].name, "");
  EXPECT_FALSE((*list)[1].template_flag.has_value());
  EXPECT_FALSE((*list)[1].tags.has_value());

  const auto status = decode_vm_status(R"({"data":{"cpu":1,"cpus":4,"mem":512,"maxmem":2048,"qmpstatus":"running"}})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->cpu, 1.0);
  EXPECT_EQ(status->cpus, 4u);
  EXPECT_EQ(status->maxdisk, 0u);

  const auto fs = decode_fs_info(R"({"data":{"result":[{"total-bytes":100},{"used-bytes":7}]}})");
  ASSERT_TRUE(fs) << fs.error();
  ASSERT_TRUE(fs->result.has_value());
  EXPECT_EQ((*fs->result)[1].used_bytes, 7u);
  EXPECT_FALSE(decode_fs_info(R"({"data":{"result":null}})")->result.has_value());
}

TEST(ProxmoxReplies, UndecodableBodies) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Cases in order: negative vmid, missing status, template above u8, null name (only an absent
  // name defaults), repeated vmid, repeated data, null data, missing data, an overlong quoted
  // value cut with an ellipsis and its full byte size, trailing text, and an empty body.
  const std::vector<Case> list_cases = {
      {R"({"data":[{"vmid":-1,"status":"running"}]})",
       "error decoding response body: invalid value: integer `-1`, expected u64"},
      {R"({"data":[{"vmid":100}]})", "error decoding response body: missing field `status`"},
      {R"({"data":[{"vmid":100,"status":"running","template":256}]})",
       "error decoding response body: invalid value: integer `256`, expected u8"},
      {R"({"data":[{"vmid":100,"status":"running","name":null}]})",
       "error decoding response body: invalid type: null, expected a string"},
      {R"({"data":[{"vmid":100,"vmid":101,"status":"running"}]})",
       "error decoding response body: duplicate field `vmid`"},
      {R"({"data":[],"data":[]})", "error decoding response body: duplicate field `data`"},
      {R"({"data":null})", "error decoding response body: invalid type: null, expected a sequence"},
      {R"({"errors":{}})", "error decoding response body: missing field `data`"},
      // A value quoted in the message is cut to the size of a log line.
      {R"({"data":[{"vmid":")" + std::string(2000, '7') + R"(","status":"running"}]})",
       "error decoding response body: invalid type: string \"" + std::string(1024 - 22, '7') + "\u2026 (2037 bytes)"},
      {R"({"data":[]} x)", ""},  // trailing text: the reader's own message
      {"", ""},
  };
  for (const auto& c : list_cases) {
    const auto list = decode_vm_list(c.body);
    ASSERT_FALSE(list) << c.body;
    // An empty expected error means the reader's own wording, so only the shared prefix is checked
    // below.
    if (!c.error.empty()) {
      EXPECT_EQ(list.error(), c.error) << c.body;
    }
    EXPECT_EQ(list.error().rfind("error decoding response body: ", 0), 0u) << list.error();
  }
  // Unknown keys may repeat; fields of the records may not.
  EXPECT_TRUE(decode_vm_list(R"({"data":[{"vmid":1,"status":"x","pid":1,"pid":2}]})"));
  EXPECT_FALSE(decode_vm_status(R"({"data":{"cpu":0.5,"cpu":0.7}})"));
  EXPECT_FALSE(decode_fs_info(R"({"data":{"result":[{"total-bytes":1,"total-bytes":2}]}})"));
  EXPECT_TRUE(decode_fs_info(R"({"data":{"result":[{"disk":[{"dev":"a","dev":"b"}]}]}})"));
  EXPECT_FALSE(decode_node_list(R"({"data":[{"node":"a","node":"b"}]})"));
  // Types are not coerced: cpu may not be a string and mem may not be fractional. A node entry
  // needs its `node` field.
  EXPECT_FALSE(decode_vm_status(R"({"data":{"cpu":"0.5"}})"));
  EXPECT_FALSE(decode_vm_status(R"({"data":{"mem":1.5}})"));
  EXPECT_FALSE(decode_node_list(R"({"data":[{"status":"online"}]})"));
}

// Example: cpu 0.25 gives 25.0 percent, and mem 512 of maxmem 2048 gives 25.0 percent. The empty
// name becomes "VM 105", and with no guest totals the disk figures come from status.
TEST(ProxmoxVmMetrics, FiguresFromListStatusAndGuest) {
  ProxmoxVmListEntry entry{105, "", "running", std::nullopt, std::nullopt};
  ProxmoxVmStatus status;
  status.cpus = 2;
  status.cpu = 0.25;
  status.maxmem = 2048;
  status.mem = 512;
  status.maxdisk = 1000;
  status.disk = 10;
  status.netin = 7;
  status.netout = 8;
  status.uptime = 9;

  const auto plain = vm_metrics(entry, status, std::nullopt);
  EXPECT_EQ(plain.name, "VM 105");
  EXPECT_EQ(plain.cpu_percent, 25.0);
  EXPECT_EQ(plain.memory_percent, 25.0);
  EXPECT_EQ(plain.disk_max, 1000u);
  EXPECT_EQ(plain.disk_used, 10u);
  // to_json writes the keys sorted, and absent tags as null.
  EXPECT_EQ(support::to_compact(to_json(plain)),
            R"({"cpu_percent":25.0,"cpus":2,"disk_max":1000,"disk_used":10,"memory_max":2048,"memory_percent":25.0,)"
            R"("memory_used":512,"name":"VM 105","net_in":7,"net_out":8,"status":"running","tags":null,"uptime":9,)"
            R"("vmid":105})");

  // Guest totals replace the status figures 1000/10 for disk.
  const auto guest = vm_metrics(entry, status, GuestDiskTotals{150, 50});
  EXPECT_EQ(guest.disk_max, 150u);
  EXPECT_EQ(guest.disk_used, 50u);

  // A maxmem of zero yields 0 percent instead of a division by zero.
  status.maxmem = 0;
  EXPECT_EQ(vm_metrics(entry, status, std::nullopt).memory_percent, 0.0);
}

TEST(ProxmoxVmMetrics, GuestTotalsAreUsableOnlyAboveZero) {
  using Fs = std::vector<GuestFsEntry>;
  // Sums per field: totals 100+50=150 and used 40+10=50.
  const auto totals = guest_disk_totals(GuestAgentFsInfo{Fs{{100, 40}, {50, 10}}});
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->total, 150u);
  EXPECT_EQ(totals->used, 50u);
  // A zero total is unusable even when used bytes are set, as are an empty list and a null result.
  EXPECT_FALSE(guest_disk_totals(GuestAgentFsInfo{Fs{{0, 40}, {0, 10}}}));
  EXPECT_FALSE(guest_disk_totals(GuestAgentFsInfo{Fs{}}));
  EXPECT_FALSE(guest_disk_totals(GuestAgentFsInfo{std::nullopt}));
  // Sums stop at the largest value instead of wrapping to a small one.
  const auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(guest_disk_totals(GuestAgentFsInfo{Fs{{max, 1}, {5, 1}}})->total, max);
}

TEST(ProxmoxVmMetrics, SkipRulesInOrder) {
  const std::vector<std::uint64_t> ignored = {200};
  struct Case {
    ProxmoxVmListEntry entry;
    bool include_stopped;
    bool skipped;
  };
  // Rules: template flag 1 skips a VM whatever its status, while 0 or 2 do not. A stopped VM is
  // skipped only when include_stopped is false, and the status is compared case-sensitively, so
  // "Running" counts as not running. A vmid on the ignore list is always skipped.
  const std::vector<Case> cases = {
      {{100, "a", "running", 1, {}}, true, true},
      {{100, "a", "stopped", 1, {}}, true, true},
      {{100, "a", "running", 0, {}}, true, false},
      {{100, "a", "running", 2, {}}, true, false},
      {{100, "a", "stopped", {}, {}}, true, false},
      {{100, "a", "stopped", {}, {}}, false, true},
      {{100, "a", "Running", {}, {}}, false, true},
      {{100, "a", "running", {}, {}}, false, false},
      {{200, "a", "running", {}, {}}, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_skipped(c.entry, c.include_stopped, ignored), c.skipped)
        << c.entry.vmid << " " << c.entry.status << " " << c.include_stopped;
  }
}

TEST(ProxmoxVmMetrics, NodeSummary) {
  // An empty summary writes total_cpu_percent as -0.0.
  EXPECT_EQ(support::to_compact(node_summary("pve", {})),
            R"({"node":"pve","running_count":0,"total_cpu_percent":-0.0,"total_memory_used":0,"vm_count":0,"vms":[]})");

  ProxmoxVmMetrics running;
  running.status = "running";
  running.cpu_percent = 12.5;
  running.memory_used = 100;
  ProxmoxVmMetrics stopped;
  stopped.status = "stopped";
  stopped.memory_used = 5;
  // running_count counts only the "running" status, while total_memory_used adds every VM, stopped
  // ones too: 100+5=105.
  const auto summary = node_summary("pve", {running, stopped});
  EXPECT_EQ(summary["running_count"], 1u);
  EXPECT_EQ(summary["vm_count"], 2u);
  EXPECT_EQ(summary["total_memory_used"], 105u);
  EXPECT_EQ(summary["total_cpu_percent"].get<double>(), 12.5);
  // Once a VM contributes, the CPU total has a clear sign bit, unlike the empty case.
  EXPECT_FALSE(std::signbit(summary["total_cpu_percent"].get<double>()));
}

}  // namespace
}  // namespace moxtrellan::collector::proxmox
