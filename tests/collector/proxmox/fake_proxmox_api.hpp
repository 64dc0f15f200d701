#pragma once
// A stand-in for the Proxmox VE API (/api2/json over HTTPS with API-token auth) on
// 127.0.0.1 port 0. Replies are set per path and shaped like the API's own answers.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/fake_http_server.hpp"
#include "testkit/test_certificates.hpp"

namespace moxtrellan::testkit {

class FakeProxmoxApi {
 public:
  static constexpr const char* kDefaultToken = "monitor@pve!agent=3f9b2c7e-5d41-4a8e-9c2f-7b1d6e0a8c53";

  // Serves with `certificate` (signed by a test CA, or self-signed). Requests whose
  // "Authorization" is not "PVEAPIToken=<token>" are answered 401.
  explicit FakeProxmoxApi(const TestCertificate& certificate, std::string token = kDefaultToken);

  std::string host() const { return "127.0.0.1"; }
  std::uint16_t port() const { return server_.port(); }
  FakeHttpServer& server() { return server_; }

  // The reply for GET of `path` below /api2/json ("/nodes"); unknown paths get 500 with
  // the API's "does not exist" text, as for a VM that is gone.
  void set_reply(const std::string& path, FakeResponse reply);
  // 200 with {"data": data}.
  void set_data(const std::string& path, nlohmann::json data);

  // Helpers that set the usual paths.
  void set_nodes(const std::vector<std::string>& names);
  void set_vm_list(const std::string& node, nlohmann::json entries);
  void set_vm_status(const std::string& node, std::uint64_t vmid, nlohmann::json status);
  void set_guest_fs(const std::string& node, std::uint64_t vmid, nlohmann::json result);
  void set_version();

  // The paths requested, below /api2/json, in order.
  std::vector<std::string> paths() const;

 private:
  FakeResponse answer(const RecordedRequest& request);

  std::string authorization_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeResponse> replies_;
  FakeHttpServer server_;  // last: stopped first
};

// A VM list entry as GET /nodes/{node}/qemu gives it.
nlohmann::json proxmox_vm_entry(std::uint64_t vmid, const std::string& name, const std::string& status);
// A status/current answer's data with the figures the collector reads.
nlohmann::json proxmox_vm_status(const std::string& status, double cpu, std::uint32_t cpus, std::uint64_t maxmem,
                                 std::uint64_t mem, std::uint64_t maxdisk, std::uint64_t disk);
// One file system of a guest agent get-fsinfo answer.
nlohmann::json proxmox_guest_fs(const std::string& mountpoint, std::uint64_t total_bytes, std::uint64_t used_bytes);

}  // namespace moxtrellan::testkit
