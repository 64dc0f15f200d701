#include "collector/proxmox/api_records.hpp"

#include <fmt/format.h>

#include "support/json_text.hpp"

namespace moxtrellan::collector::proxmox {

using support::Input;
using support::ReadResult;
using support::RecordReader;

namespace {

template <typename T>
struct ApiResponse {
  T data{};
};

template <typename T>
ReadResult read_value(const Input& in, ApiResponse<T>& out) {
  return RecordReader(in, "ApiResponse").required("data", out.data).finish();
}

std::string decoding_error(std::string_view detail) { return fmt::format("error decoding response body: {}", detail); }

template <typename T>
tl::expected<T, std::string> decode(std::string_view body) {
  auto value = support::parse_json(body);
  if (!value) return tl::unexpected(decoding_error(value.error()));
  auto envelope = support::read_record<ApiResponse<T>>(*value);
  if (!envelope) return tl::unexpected(decoding_error(envelope.error().message));
  return std::move(envelope->data);
}

}  // namespace

ReadResult read_value(const Input& in, ProxmoxNode& out) {
  return RecordReader(in, "ProxmoxNode").required("node", out.node).finish();
}

ReadResult read_value(const Input& in, ProxmoxVmListEntry& out) {
  return RecordReader(in, "ProxmoxVmListEntry")
      .required("vmid", out.vmid)
      .field("name", out.name)
      .required("status", out.status)
      .optional("template", out.template_flag)
      .optional("tags", out.tags)
      .finish();
}

ReadResult read_value(const Input& in, ProxmoxVmStatus& out) {
  return RecordReader(in, "ProxmoxVmStatus")
      .field("cpus", out.cpus)
      .field("cpu", out.cpu)
      .field("maxmem", out.maxmem)
      .field("mem", out.mem)
      .field("maxdisk", out.maxdisk)
      .field("disk", out.disk)
      .field("netin", out.netin)
      .field("netout", out.netout)
      .field("uptime", out.uptime)
      .finish();
}

ReadResult read_value(const Input& in, GuestFsEntry& out) {
  return RecordReader(in, "GuestFsEntry")
      .field("total-bytes", out.total_bytes)
      .field("used-bytes", out.used_bytes)
      .finish();
}

ReadResult read_value(const Input& in, GuestAgentFsInfo& out) {
  return RecordReader(in, "GuestAgentFsInfo").optional("result", out.result).finish();
}

tl::expected<std::vector<ProxmoxNode>, std::string> decode_node_list(std::string_view body) {
  return decode<std::vector<ProxmoxNode>>(body);
}

tl::expected<std::vector<ProxmoxVmListEntry>, std::string> decode_vm_list(std::string_view body) {
  return decode<std::vector<ProxmoxVmListEntry>>(body);
}

tl::expected<ProxmoxVmStatus, std::string> decode_vm_status(std::string_view body) {
  return decode<ProxmoxVmStatus>(body);
}

tl::expected<GuestAgentFsInfo, std::string> decode_fs_info(std::string_view body) {
  return decode<GuestAgentFsInfo>(body);
}

}  // namespace moxtrellan::collector::proxmox
