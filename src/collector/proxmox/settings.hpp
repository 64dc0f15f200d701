#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/settings.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::proxmox {

// The settings of a "proxmox" collectors entry.
struct ProxmoxConfig {
  std::string host = kDefaultHost;
  std::uint16_t port = 8006;
  std::string api_token;  // required; sent as "PVEAPIToken=<api_token>"
  std::string node;       // empty: chosen at construction
  bool verify_ssl = true;
  std::uint64_t timeout_seconds = 10;
  bool include_stopped = true;
  std::vector<std::uint64_t> ignore_vmids;

  bool operator==(const ProxmoxConfig&) const = default;
};

support::ReadResult read_value(const support::Input& in, ProxmoxConfig& out);

// Reads an entry's settings, whatever they are (null and non-objects are reader errors;
// an array gives the fields by position). A value that does not fit (the token missing
// included): "Invalid Proxmox config: {}".
Result<ProxmoxConfig> proxmox_config_from_settings(const nlohmann::json& settings);

}  // namespace moxtrellan::collector::proxmox
