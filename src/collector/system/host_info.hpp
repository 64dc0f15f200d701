#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "collector/system/host_root.hpp"

namespace moxtrellan::collector::system {

// The value of the first "NAME=" line of /etc/os-release, else of the first "DISTRIB_ID="
// line of /etc/lsb-release, with every double quote removed; nothing when neither has one.
std::optional<std::string> read_os_name(const HostRoot& root = {});

// The kernel release that uname(2) reports; nothing when it is not available.
std::optional<std::string> read_kernel_release();

// The whole seconds of the first number in /proc/uptime; 0 when it cannot be read.
std::uint64_t read_uptime_seconds(const HostRoot& root);

}  // namespace moxtrellan::collector::system
