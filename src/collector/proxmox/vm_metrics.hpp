#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/proxmox/api_records.hpp"

namespace moxtrellan::collector::proxmox {

// What one reported VM contributes to a cycle.
struct ProxmoxVmMetrics {
  std::uint64_t vmid = 0;
  std::string name;
  std::string status;
  std::uint32_t cpus = 0;
  double cpu_percent = 0.0;
  std::uint64_t memory_max = 0;
  std::uint64_t memory_used = 0;
  double memory_percent = 0.0;
  std::uint64_t disk_max = 0;
  std::uint64_t disk_used = 0;
  std::uint64_t net_in = 0;
  std::uint64_t net_out = 0;
  std::uint64_t uptime = 0;
  std::optional<std::string> tags;
};

// File-system totals of a guest agent answer, when they are usable: "result" is a list
// whose "total-bytes" add up to more than 0. Sums stop at the largest u64.
struct GuestDiskTotals {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
};
std::optional<GuestDiskTotals> guest_disk_totals(const GuestAgentFsInfo& info);

// Whether the guest agent should be asked, and whether the entry is left out of a cycle.
bool is_running(const ProxmoxVmListEntry& entry);
bool is_skipped(const ProxmoxVmListEntry& entry, bool include_stopped, const std::vector<std::uint64_t>& ignore_vmids);

// One VM's record; the guest totals, when given, replace the status disk figures.
ProxmoxVmMetrics vm_metrics(const ProxmoxVmListEntry& entry, const ProxmoxVmStatus& status,
                            const std::optional<GuestDiskTotals>& guest);

nlohmann::json to_json(const ProxmoxVmMetrics& vm);

// The cycle's object: node, counts, totals and the VMs in order.
nlohmann::json node_summary(const std::string& node, const std::vector<ProxmoxVmMetrics>& vms);

}  // namespace moxtrellan::collector::proxmox
