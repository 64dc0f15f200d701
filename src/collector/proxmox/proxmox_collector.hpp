#pragma once
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "collector/proxmox/api_client.hpp"
#include "collector/proxmox/settings.hpp"
#include "collector/traits.hpp"

namespace moxtrellan::collector::proxmox {

// What the collector takes from its surroundings. The defaults serve the agent; tests
// trust their own CA and name the machine.
struct ProxmoxEnvironment {
  // Trusted roots in place of the system's, PEM; empty: the system's.
  std::string ca_pem{};
  // This machine's host name, used to choose among several nodes (default: the
  // operating system's host name, empty when it cannot be read).
  std::function<std::string()> host_name{};
};

// The QEMU virtual machines of one Proxmox VE node.
class ProxmoxCollector final : public Collector {
  struct Key {};

 public:
  // Builds the client, chooses the node (unless configured) and probes its VM list. Once
  // `stop` is requested, the requests are abandoned and a collection is given up.
  static Result<std::unique_ptr<ProxmoxCollector>> create(ProxmoxConfig config, ProxmoxEnvironment environment = {},
                                                          std::stop_token stop = {});
  ProxmoxCollector(Key, ProxmoxConfig config, ProxmoxApi api, std::string node, std::stop_token stop);

  CollectorMetadata metadata() const override;
  Result<nlohmann::json> collect() override;
  HealthStatus health_check() override;
  Result<void> shutdown() override;

  const std::string& node() const { return node_; }
  const std::string& base_url() const { return api_.base_url(); }

 private:
  ProxmoxConfig config_;
  ProxmoxApi api_;
  std::string node_;
  std::stop_token stop_;
};

class ProxmoxCollectorFactory final : public CollectorFactory {
 public:
  explicit ProxmoxCollectorFactory(ProxmoxEnvironment environment = {}) : environment_(std::move(environment)) {}

  std::string_view name() const override { return "proxmox"; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings, const std::stop_token& stop) const override;

 private:
  ProxmoxEnvironment environment_;
};

}  // namespace moxtrellan::collector::proxmox
