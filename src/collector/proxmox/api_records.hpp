#pragma once
// The parts of the Proxmox VE API's replies that the collector reads. Every reply is an
// envelope {"data": ...}; keys not listed are ignored, a listed key given twice in one
// record is an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "support/record_reader.hpp"

namespace moxtrellan::collector::proxmox {

// One entry of GET /nodes.
struct ProxmoxNode {
  std::string node;
};

// One entry of GET /nodes/{node}/qemu.
struct ProxmoxVmListEntry {
  std::uint64_t vmid = 0;
  std::string name;
  std::string status;
  std::optional<std::uint8_t> template_flag;  // "template"
  std::optional<std::string> tags;
};

// GET /nodes/{node}/qemu/{vmid}/status/current; absent figures are 0.
struct ProxmoxVmStatus {
  std::uint32_t cpus = 0;
  double cpu = 0.0;
  std::uint64_t maxmem = 0;
  std::uint64_t mem = 0;
  std::uint64_t maxdisk = 0;
  std::uint64_t disk = 0;
  std::uint64_t netin = 0;
  std::uint64_t netout = 0;
  std::uint64_t uptime = 0;
};

// One file system of the guest agent's get-fsinfo answer.
struct GuestFsEntry {
  std::uint64_t total_bytes = 0;  // "total-bytes"
  std::uint64_t used_bytes = 0;   // "used-bytes"
};

// GET /nodes/{node}/qemu/{vmid}/agent/get-fsinfo.
struct GuestAgentFsInfo {
  std::optional<std::vector<GuestFsEntry>> result;
};

support::ReadResult read_value(const support::Input& in, ProxmoxNode& out);
support::ReadResult read_value(const support::Input& in, ProxmoxVmListEntry& out);
support::ReadResult read_value(const support::Input& in, ProxmoxVmStatus& out);
support::ReadResult read_value(const support::Input& in, GuestFsEntry& out);
support::ReadResult read_value(const support::Input& in, GuestAgentFsInfo& out);

// The "data" of a reply body of each kind; an error is one line for the caller's message
// ("error decoding response body: ...").
tl::expected<std::vector<ProxmoxNode>, std::string> decode_node_list(std::string_view body);
tl::expected<std::vector<ProxmoxVmListEntry>, std::string> decode_vm_list(std::string_view body);
tl::expected<ProxmoxVmStatus, std::string> decode_vm_status(std::string_view body);
tl::expected<GuestAgentFsInfo, std::string> decode_fs_info(std::string_view body);

}  // namespace moxtrellan::collector::proxmox
