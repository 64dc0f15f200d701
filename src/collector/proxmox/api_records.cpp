/*
 * Decodes the JSON bodies of four Proxmox VE API replies into the records of the header. Each
 * public decode_* function passes the body to decode with a predicate that tells parse_json which
 * repeated keys count. A key given twice at a path the predicate accepts is reported through the
 * duplicate out-parameter; other repeats are let through. The parsed value is then read as an
 * envelope whose "data" is required, each record type through its read_value overload, and every
 * failure comes back as one line prefixed "error decoding response body:".
 */
#include "collector/proxmox/api_records.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "support/json_text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::proxmox {

using support::Input;
using support::ReadResult;
using support::RecordReader;

namespace {

// Each list names, per record, the fields whose repetition is an error. The lists mirror the keys
// read by the matching read_value functions below, so a field added there belongs here too.
constexpr std::array<std::string_view, 1> kNodeKeys = {"node"};
constexpr std::array<std::string_view, 5> kVmListKeys = {"vmid", "name", "status", "template", "tags"};
constexpr std::array<std::string_view, 9> kVmStatusKeys = {"cpus",    "cpu",   "maxmem", "mem",   "maxdisk",
                                                            "disk",    "netin", "netout", "uptime"};
constexpr std::array<std::string_view, 1> kFsInfoKeys = {"result"};
constexpr std::array<std::string_view, 2> kFsEntryKeys = {"total-bytes", "used-bytes"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Whether a key given twice is a field of the record read in the object at `path`: the
// envelope's "data", or a field of the records inside it. Unknown keys may repeat.
using Path = std::span<const support::PathStep>;

// An empty path is the top-level object, where only "data" is checked.
bool envelope_field(Path path, std::string_view key) { return path.empty() && key == "data"; }

bool is_data(const support::PathStep& step) { return step.is_member("data"); }

// Path [data member, array element] is an object inside the "data" array, e.g.
// {"data":[{"node":"a","node":"b"}]} reports node. A "node" repeated at the top level or deeper is
// not checked.
bool node_list_field(Path path, std::string_view key) {
  return envelope_field(path, key) ||
         (path.size() == 2 && is_data(path[0]) && path[1].in_array && listed(kNodeKeys, key));
}

bool vm_list_field(Path path, std::string_view key) {
  return envelope_field(path, key) ||
         (path.size() == 2 && is_data(path[0]) && path[1].in_array && listed(kVmListKeys, key));
}

// The data of a status reply is one object, so its fields are one step deep, not inside an array.
bool vm_status_field(Path path, std::string_view key) {
  return envelope_field(path, key) || (path.size() == 1 && is_data(path[0]) && listed(kVmStatusKeys, key));
}

// Two depths are checked: keys of data itself (only "result"), and keys of each object in the
// data.result array, e.g. {"data":{"result":[{"used-bytes":1,"used-bytes":2}]}}.
bool fs_info_field(Path path, std::string_view key) {
  return envelope_field(path, key) || (path.size() == 1 && is_data(path[0]) && listed(kFsInfoKeys, key)) ||
         (path.size() == 3 && is_data(path[0]) && path[1].is_member("result") && path[2].in_array &&
          listed(kFsEntryKeys, key));
}

template <typename T>
struct ApiResponse {
  T data{};
};

template <typename T>
ReadResult read_value(const Input& in, ApiResponse<T>& out) {
  // required makes a reply without "data" a decode error, rather than an empty list or a zero
  // status.
  return RecordReader(in, "ApiResponse").required("data", out.data).finish();
}

// The detail can quote a value of the reply: cut to the size of a log line.
std::string decoding_error(std::string_view detail) {
  return fmt::format("error decoding response body: {}", support::log_excerpt(detail));
}

template <typename T>
tl::expected<T, std::string> decode(std::string_view body, support::RepeatedKeyCheck is_field) {
  // The checks run in order: a syntax error first, then a repeated field, then a value that does
  // not fit the record, each with its own detail.
  std::optional<std::string> duplicate;
  auto value = support::parse_json(body, is_field, duplicate);
  if (!value) return tl::unexpected(decoding_error(value.error()));
  if (duplicate) return tl::unexpected(decoding_error(fmt::format("duplicate field `{}`", *duplicate)));
  auto envelope = support::read_record<ApiResponse<T>>(*value);
  if (!envelope) return tl::unexpected(decoding_error(envelope.error().message));
  return std::move(envelope->data);
}

}  // namespace

ReadResult read_value(const Input& in, ProxmoxNode& out) {
  return RecordReader(in, "ProxmoxNode").required("node", out.node).finish();
}

// vmid and status must be present. A missing name stays empty and vm_metrics later shows it as "VM
// {vmid}"; template and tags stay empty when absent.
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
  // result is optional: a reply without it reads as no result, which guest_disk_totals turns into
  // no totals.
  return RecordReader(in, "GuestAgentFsInfo").optional("result", out.result).finish();
}

// Each decoder pairs its record type with its own duplicate check; the checks are not
// interchangeable, since they accept keys at different depths.
tl::expected<std::vector<ProxmoxNode>, std::string> decode_node_list(std::string_view body) {
  return decode<std::vector<ProxmoxNode>>(body, node_list_field);
}

tl::expected<std::vector<ProxmoxVmListEntry>, std::string> decode_vm_list(std::string_view body) {
  return decode<std::vector<ProxmoxVmListEntry>>(body, vm_list_field);
}

tl::expected<ProxmoxVmStatus, std::string> decode_vm_status(std::string_view body) {
  return decode<ProxmoxVmStatus>(body, vm_status_field);
}

tl::expected<GuestAgentFsInfo, std::string> decode_fs_info(std::string_view body) {
  return decode<GuestAgentFsInfo>(body, fs_info_field);
}

}  // namespace moxtrellan::collector::proxmox
