#pragma once
#include <cstdint>

#include "collector/system/host_root.hpp"

namespace moxtrellan::collector::system {

// Figures of /proc/meminfo in bytes; 0 for what cannot be read.
struct MemoryFigures {
  std::uint64_t total = 0;       // MemTotal
  std::uint64_t available = 0;   // MemAvailable
  std::uint64_t swap_total = 0;  // SwapTotal
  std::uint64_t swap_free = 0;   // SwapFree
};

MemoryFigures read_memory(const HostRoot& root);

}  // namespace moxtrellan::collector::system
