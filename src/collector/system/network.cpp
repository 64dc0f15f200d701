/*
 * Gathers per-interface data: addresses from getifaddrs, interface names from /sys/class/net and
 * each interface's six traffic counters from its statistics directory. The address map and the
 * name list come from different sources, so a caller matches them by name.
 */
#include "collector/system/network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "support/c_ptr.hpp"
#include "support/file.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace moxtrellan::collector::system {

namespace {

// The leading decimal digits of a counter file in the open statistics directory; 0 when
// it cannot be read.
std::uint64_t leading_number(const support::UniqueFd& dir, const char* name) {
  if (!dir.valid()) return 0;
  const auto text = support::read_file_at(dir.get(), name, support::kTextFileMaxBytes);
  if (!text) return 0;
  std::size_t n = 0;
  while (n < text->size() && support::is_ascii_digit((*text)[n])) ++n;
  return support::parse_u64(std::string_view(*text).substr(0, n)).value_or(0);
}

}  // namespace

std::string format_mac(const MacAddress& m) {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", m[0], m[1], m[2], m[3], m[4], m[5]);
}

InterfaceAddressMap read_interface_addresses() {
  InterfaceAddressMap out;
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return out;
  // From here on the list is owned here, so freeifaddrs runs on every return.
  const support::CPtr<ifaddrs, ::freeifaddrs> list(raw);
  for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || a->ifa_addr == nullptr) continue;
    // The entry is created for any named address, so an interface whose only addresses are of
    // other families still appears with a zero MAC and no IPs.
    auto& entry = out[a->ifa_name];
    const int family = a->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      sockaddr_ll ll{};
      // Copied into a local struct rather than read through a cast pointer, which avoids alignment
      // and aliasing trouble.
      std::memcpy(&ll, a->ifa_addr, sizeof ll);
      // At most six bytes are kept; a shorter hardware address leaves the remaining bytes as they
      // were.
      const auto n = std::min<std::size_t>(ll.sll_halen, entry.mac.size());
      std::copy_n(ll.sll_addr, n, entry.mac.begin());
      continue;
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    const char* ok = nullptr;
    if (family == AF_INET) {
      sockaddr_in in{};
      std::memcpy(&in, a->ifa_addr, sizeof in);
      ok = ::inet_ntop(AF_INET, &in.sin_addr, text.data(), text.size());
    } else if (family == AF_INET6) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, a->ifa_addr, sizeof in6);
      ok = ::inet_ntop(AF_INET6, &in6.sin6_addr, text.data(), text.size());
    }
    if (ok == nullptr) continue;
    std::string ip(text.data());
    // An address seen again for the same interface is not added twice.
    if (std::find(entry.ips.begin(), entry.ips.end(), ip) == entry.ips.end()) entry.ips.push_back(std::move(ip));
  }
  return out;
}

std::vector<std::string> list_interfaces(const HostRoot& root) {
  std::vector<std::string> out;
  const auto dir_path = root.path("/sys/class/net/");
  for (auto& name : list_directory(dir_path)) {
    struct stat st {};
    const auto path = dir_path + name;
    // stat follows symbolic links, so a link to a directory counts as a directory, while plain
    // files are skipped.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    out.push_back(std::move(name));
  }
  return out;
}

InterfaceCounters read_interface_counters(const HostRoot& root, const std::string& name) {
  // One path walk for the directory, then the six files relative to it.
  const auto dir_path = root.path("/sys/class/net/") + name + "/statistics";
  // When the directory cannot be opened, the descriptor is invalid and every counter reads 0.
  const support::UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  InterfaceCounters c;
  c.rx_bytes = leading_number(dir, "rx_bytes");
  c.tx_bytes = leading_number(dir, "tx_bytes");
  c.rx_packets = leading_number(dir, "rx_packets");
  c.tx_packets = leading_number(dir, "tx_packets");
  c.rx_errors = leading_number(dir, "rx_errors");
  c.tx_errors = leading_number(dir, "tx_errors");
  return c;
}

bool is_virtual_interface(std::string_view name) {
  constexpr std::array<std::string_view, 7> kPrefixes = {"veth", "br-", "docker", "cni", "flannel", "cali", "tunl"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [name](std::string_view p) { return name.starts_with(p); });
}

}  // namespace moxtrellan::collector::system
