/*
 * Serves a fake Proxmox API over TLS for tests. The constructor installs answer as the handler of
 * a FakeHttpServer. answer checks the token header, the method and the /api2/json prefix, then
 * looks the rest of the target up in replies_, a map guarded by mutex_ that the setters also
 * write. The set_* helpers wrap JSON in the {"data": …} envelope at the paths the collector asks
 * for, and paths lists every requested target with the prefix removed. Free functions build VM
 * list entries, status bodies and guest filesystem records.
 */
#include "collector/proxmox/fake_proxmox_api.hpp"

#include <fmt/format.h>

#include "support/json_text.hpp"

namespace moxtrellan::testkit {

namespace {

constexpr std::string_view kApiPrefix = "/api2/json";

// Every reply body has the envelope form {"data": data} in compact JSON, including error replies
// with null data.
FakeResponse data_reply(int status, const nlohmann::json& data) {
  return FakeResponse::json(status, support::to_compact(nlohmann::json{{"data", data}}));
}

}  // namespace

// The Authorization header must equal "PVEAPIToken=" followed by the token exactly.
FakeProxmoxApi::FakeProxmoxApi(const TestCertificate& certificate, std::string token)
    : authorization_("PVEAPIToken=" + token),
      server_(FakeHttpServerOptions{.tls_cert_pem = certificate.cert_pem, .tls_key_pem = certificate.key_pem}) {
  server_.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

FakeResponse FakeProxmoxApi::answer(const RecordedRequest& request) {
  const auto* authorization = request.header("Authorization");
  // A missing or different header gets 401 with its own reason phrase, before the path is looked
  // at.
  if (authorization == nullptr || *authorization != authorization_) {
    FakeResponse refused = data_reply(401, nullptr);
    refused.reason = "invalid token value!";
    return refused;
  }
  // Anything but GET, or a target outside the prefix, gets 501.
  if (request.method != "GET" || request.target.rfind(kApiPrefix, 0) != 0) {
    return data_reply(501, nullptr);
  }
  // The lookup key is the rest of the target unchanged, so a query string would have to be part of
  // the registered path.
  const std::string path = request.target.substr(kApiPrefix.size());
  const std::lock_guard lock(mutex_);
  const auto it = replies_.find(path);
  // A registered reply is returned on every request until it is set again.
  if (it != replies_.end()) return it->second;
  // An unregistered path gets 500 with a reason naming the path; the guest-agent requests for VMs
  // without a reply get this.
  FakeResponse missing = data_reply(500, nullptr);
  missing.reason = fmt::format("Configuration file '{}' does not exist", path);
  return missing;
}

void FakeProxmoxApi::set_reply(const std::string& path, FakeResponse reply) {
  const std::lock_guard lock(mutex_);
  // A later call for the same path replaces the earlier reply.
  replies_[path] = std::move(reply);
}

void FakeProxmoxApi::set_data(const std::string& path, nlohmann::json data) { set_reply(path, data_reply(200, data)); }

void FakeProxmoxApi::set_nodes(const std::vector<std::string>& names) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& name : names) {
    list.push_back({{"node", name},
                    {"status", "online"},
                    {"type", "node"},
                    {"id", "node/" + name},
                    {"cpu", 0.0123},
                    {"maxcpu", 8},
                    {"mem", 4294967296ULL},
                    {"maxmem", 34359738368ULL},
                    {"uptime", 86400},
                    {"level", ""},
                    {"ssl_fingerprint", "AB:CD:EF"}});
  }
  set_data("/nodes", std::move(list));
}

void FakeProxmoxApi::set_vm_list(const std::string& node, nlohmann::json entries) {
  // The node is inserted unescaped, so tests that need an encoded node pass the encoded form
  // themselves.
  set_data(fmt::format("/nodes/{}/qemu", node), std::move(entries));
}

void FakeProxmoxApi::set_vm_status(const std::string& node, std::uint64_t vmid, nlohmann::json status) {
  set_data(fmt::format("/nodes/{}/qemu/{}/status/current", node, vmid), std::move(status));
}

void FakeProxmoxApi::set_guest_fs(const std::string& node, std::uint64_t vmid, nlohmann::json result) {
  set_data(fmt::format("/nodes/{}/qemu/{}/agent/get-fsinfo", node, vmid), nlohmann::json{{"result", std::move(result)}});
}

void FakeProxmoxApi::set_version() {
  set_data("/version", {{"version", "8.1.4"}, {"release", "8.1"}, {"repoid", "ec5affc9e41f1d79"}});
}

std::vector<std::string> FakeProxmoxApi::paths() const {
  std::vector<std::string> out;
  for (const auto& request : server_.requests()) {
    // Targets outside the prefix are kept whole, so they stay visible in the list.
    out.push_back(request.target.rfind(kApiPrefix, 0) == 0 ? request.target.substr(kApiPrefix.size())
                                                            : request.target);
  }
  return out;
}

nlohmann::json proxmox_vm_entry(std::uint64_t vmid, const std::string& name, const std::string& status) {
  nlohmann::json entry = {{"vmid", vmid},     {"status", status}, {"cpu", 0.0},     {"cpus", 2},
                          {"maxmem", 2147483648ULL}, {"mem", 0},  {"maxdisk", 34359738368ULL},
                          {"disk", 0},        {"netin", 0},       {"netout", 0},    {"uptime", 0}};
  // The name key is present only for a non-empty name, and pid only for running VMs.
  if (!name.empty()) entry["name"] = name;
  if (status == "running") entry["pid"] = 4242 + vmid;
  return entry;
}

nlohmann::json proxmox_vm_status(const std::string& status, double cpu, std::uint32_t cpus, std::uint64_t maxmem,
                                 std::uint64_t mem, std::uint64_t maxdisk, std::uint64_t disk) {
  // Uptime is 3600 only for "running"; netin and netout are fixed, so every collected VM reports
  // 123456 and 654321.
  return {{"status", status}, {"qmpstatus", status}, {"cpu", cpu},         {"cpus", cpus},
          {"maxmem", maxmem}, {"mem", mem},           {"maxdisk", maxdisk}, {"disk", disk},
          {"netin", 123456},  {"netout", 654321},     {"uptime", status == "running" ? 3600 : 0},
          {"ha", {{"managed", 0}}},                   {"agent", 1}};
}

// total-bytes and used-bytes are the figures the collector adds up across a VM's filesystems.
nlohmann::json proxmox_guest_fs(const std::string& mountpoint, std::uint64_t total_bytes, std::uint64_t used_bytes) {
  return {{"name", "sda1"},
          {"mountpoint", mountpoint},
          {"type", "ext4"},
          {"total-bytes", total_bytes},
          {"used-bytes", used_bytes},
          {"disk", nlohmann::json::array({{{"bus-type", "scsi"}, {"dev", "/dev/sda1"}}})}};
}

}  // namespace moxtrellan::testkit
