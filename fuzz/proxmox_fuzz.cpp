// Proxmox VE replies: up to four bodies separated by "~~~~" (node list, VM list, VM
// status, guest file systems), decoded as the collector decodes them; the VM records and
// the node summary built from them read back as JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collector/proxmox/api_records.hpp"
#include "collector/proxmox/vm_metrics.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"

using namespace moxtrellan;
using namespace moxtrellan::collector::proxmox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), "~~~~", 4);
  const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string("{\"data\":null}"); };

  std::string node = "pve";
  if (auto nodes = decode_node_list(part(0)); nodes && !nodes->empty()) node = nodes->front().node;
  auto status = decode_vm_status(part(2));
  auto fs_info = decode_fs_info(part(3));
  std::optional<GuestDiskTotals> guest;
  if (fs_info) guest = guest_disk_totals(*fs_info);
  if (guest) fuzz::check(guest->total > 0, "guest totals of nothing");

  std::vector<ProxmoxVmMetrics> vms;
  if (auto list = decode_vm_list(part(1))) {
    for (const auto& entry : *list) {
      (void)is_skipped(entry, false, {100, 101});
      const auto vm = vm_metrics(entry, status ? *status : ProxmoxVmStatus{}, is_running(entry) ? guest : std::nullopt);
      fuzz::expect_reads_back(to_json(vm));
      vms.push_back(vm);
    }
  }
  fuzz::expect_reads_back(node_summary(node, vms));
  return 0;
}
