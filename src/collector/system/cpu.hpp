#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "collector/system/host_root.hpp"

namespace moxtrellan::collector::system {

// Cumulative jiffies of one CPU line of /proc/stat.
struct CpuTimes {
  std::uint64_t busy = 0;  // user + nice + system + irq + softirq + steal
  std::uint64_t idle = 0;  // idle + iowait
};

struct CpuSnapshot {
  CpuTimes all;
  std::vector<CpuTimes> cores;  // in the file's order
};

struct CpuUsage {
  float percent = 0.0F;
  std::vector<float> per_core;
};

// An empty snapshot when the file cannot be read.
CpuSnapshot read_cpu_snapshot(const HostRoot& root);

// Share of busy time between two snapshots, in percent (0 to 100); 0 when no time passed.
float busy_percent(const CpuTimes& before, const CpuTimes& after);

// Holds the previous snapshot: each refresh answers the usage since the one before
// (since boot on the first).
class CpuMeter {
 public:
  CpuUsage refresh(const HostRoot& root);

 private:
  CpuSnapshot last_;
};

// The 1-, 5- and 15-minute load averages of /proc/loadavg, narrowed to 32 bits; a value
// that cannot be read is 0.
std::array<float, 3> read_load_average(const HostRoot& root);

}  // namespace moxtrellan::collector::system
