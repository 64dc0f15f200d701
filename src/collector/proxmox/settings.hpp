#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "config/config.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::proxmox {

// The settings of a "proxmox" collectors entry.
struct ProxmoxConfig {
  std::string host = default_host();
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
// an array gives the fields by position). An error is the reader's message.
tl::expected<ProxmoxConfig, std::string> read_proxmox_config(const nlohmann::json& settings);

}  // namespace moxtrellan::collector::proxmox
