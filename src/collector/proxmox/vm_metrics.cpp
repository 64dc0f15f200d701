/*
 * Turns the decoded Proxmox records into per-VM metrics and one JSON summary for the node. collect
 * calls is_skipped to filter list entries, guest_disk_totals on a running VM's file-system reply,
 * vm_metrics to merge an entry with its status and guest totals, and finally node_summary, which
 * writes each VM through to_json.
 */
#include "collector/proxmox/vm_metrics.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/text.hpp"

namespace moxtrellan::collector::proxmox {

std::optional<GuestDiskTotals> guest_disk_totals(const GuestAgentFsInfo& info) {
  if (!info.result) return std::nullopt;
  GuestDiskTotals totals;
  for (const auto& fs : *info.result) {
    // The sums saturate at the top of uint64 rather than wrap, so huge or repeated entries cannot
    // make a total smaller than one of its parts.
    totals.total = support::saturating_add(totals.total, fs.total_bytes);
    totals.used = support::saturating_add(totals.used, fs.used_bytes);
  }
  // No result, an empty list, or file systems all of size 0 give nothing, so vm_metrics uses the
  // disk figures of the status instead of a 0-byte disk.
  if (totals.total == 0) return std::nullopt;
  return totals;
}

bool is_running(const ProxmoxVmListEntry& entry) { return entry.status == "running"; }

bool is_skipped(const ProxmoxVmListEntry& entry, bool include_stopped, const std::vector<std::uint64_t>& ignore_vmids) {
  // The optional equals 1 only when present and 1; an absent flag or 0 keeps the VM.
  if (entry.template_flag == 1) return true;
  if (!include_stopped && !is_running(entry)) return true;
  // The status is compared exactly with "running"; any other text, such as "stopped" or "paused",
  // counts as not running.
  return std::find(ignore_vmids.begin(), ignore_vmids.end(), entry.vmid) != ignore_vmids.end();
}

ProxmoxVmMetrics vm_metrics(const ProxmoxVmListEntry& entry, const ProxmoxVmStatus& status,
                            const std::optional<GuestDiskTotals>& guest) {
  ProxmoxVmMetrics vm;
  vm.vmid = entry.vmid;
  // An entry with no name is shown as, e.g., "VM 101".
  vm.name = entry.name.empty() ? fmt::format("VM {}", entry.vmid) : entry.name;
  vm.status = entry.status;
  vm.cpus = status.cpus;
  // cpu is scaled by 100: 0.25 becomes 25.0.
  vm.cpu_percent = status.cpu * 100.0;
  vm.memory_max = status.maxmem;
  vm.memory_used = status.mem;
  // A zero maxmem gives 0 instead of a division by zero, e.g. mem 1 GiB of maxmem 4 GiB gives
  // 25.0.
  vm.memory_percent =
      status.maxmem == 0 ? 0.0 : static_cast<double>(status.mem) / static_cast<double>(status.maxmem) * 100.0;
  // Guest totals, when present, replace both disk figures together, so max and used always come
  // from the same source.
  vm.disk_max = guest ? guest->total : status.maxdisk;
  vm.disk_used = guest ? guest->used : status.disk;
  vm.net_in = status.netin;
  vm.net_out = status.netout;
  vm.uptime = status.uptime;
  vm.tags = entry.tags;
  return vm;
}

nlohmann::json to_json(const ProxmoxVmMetrics& vm) {
  return nlohmann::json{
      {"vmid", vm.vmid},
      {"name", vm.name},
      {"status", vm.status},
      {"cpus", vm.cpus},
      {"cpu_percent", vm.cpu_percent},
      {"memory_max", vm.memory_max},
      {"memory_used", vm.memory_used},
      {"memory_percent", vm.memory_percent},
      {"disk_max", vm.disk_max},
      {"disk_used", vm.disk_used},
      {"net_in", vm.net_in},
      {"net_out", vm.net_out},
      {"uptime", vm.uptime},
      {"tags", vm.tags ? nlohmann::json(*vm.tags) : nlohmann::json(nullptr)},
  };
}

nlohmann::json node_summary(const std::string& node, const std::vector<ProxmoxVmMetrics>& vms) {
  std::uint64_t running = 0;
  // Adding any VM's figure, even 0.0, gives an ordinary sum; only with no VMs does the sign
  // survive.
  double total_cpu = -0.0;  // an empty total is written -0.0
  std::uint64_t total_memory = 0;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& vm : vms) {
    // Skipped or failed VMs are absent from vms, so they count neither here nor in vm_count.
    if (vm.status == "running") ++running;
    total_cpu += vm.cpu_percent;
    // Memory saturates like the guest totals, while CPU is a plain double sum, e.g. two VMs at
    // 50.0 and 30.0 give 80.0.
    total_memory = support::saturating_add(total_memory, vm.memory_used);
    list.push_back(to_json(vm));
  }
  return nlohmann::json{
      {"node", node},
      {"running_count", running},
      {"total_cpu_percent", total_cpu},
      {"total_memory_used", total_memory},
      {"vm_count", static_cast<std::uint64_t>(vms.size())},
      {"vms", std::move(list)},
  };
}

}  // namespace moxtrellan::collector::proxmox
