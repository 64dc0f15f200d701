#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collector/system/host_root.hpp"

namespace moxtrellan::collector::system {

using MacAddress = std::array<std::uint8_t, 6>;

// "aa:bb:cc:dd:ee:ff", lower-case.
std::string format_mac(const MacAddress& mac);

struct InterfaceAddresses {
  MacAddress mac{};               // six zero bytes when the interface has none
  std::vector<std::string> ips;  // IPv4 and IPv6 in standard text form, each once
};

// Interface name to its hardware address and IP addresses, from getifaddrs; empty when
// the list cannot be had.
using InterfaceAddressMap = std::unordered_map<std::string, InterfaceAddresses>;
InterfaceAddressMap read_interface_addresses();

// Running totals of /sys/class/net/<name>/statistics; 0 for a file that cannot be read.
struct InterfaceCounters {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_packets = 0;
  std::uint64_t tx_packets = 0;
  std::uint64_t rx_errors = 0;
  std::uint64_t tx_errors = 0;
};

// The interfaces under /sys/class/net (directories only: "bonding_masters" is a file),
// in directory order; empty when it cannot be listed.
std::vector<std::string> list_interfaces(const HostRoot& root);

InterfaceCounters read_interface_counters(const HostRoot& root, const std::string& name);

// Container, bridge and overlay interfaces ("veth", "br-", "docker", "cni", "flannel",
// "cali", "tunl").
bool is_virtual_interface(std::string_view name);

}  // namespace moxtrellan::collector::system
