#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/system/cpu.hpp"
#include "collector/system/disks.hpp"
#include "collector/system/host_root.hpp"
#include "collector/system/memory.hpp"
#include "collector/system/network.hpp"
#include "collector/system/process_table.hpp"
#include "collector/system/settings.hpp"
#include "collector/traits.hpp"
#include "config/config.hpp"

namespace moxtrellan::collector::system {

// How the collector reaches the host. The defaults read the real host; tests point `root`
// at a fixture tree and replace the facts that no file holds. An empty function takes
// the default.
struct HostAccess {
  HostRoot root;
  // Sizes of the file system mounted at a mount point (default: statvfs under `root`).
  std::function<std::optional<FsSpace>(const std::string& mount_point)> fs_space;
  // Hardware and IP addresses by interface (default: getifaddrs).
  std::function<InterfaceAddressMap()> interface_addresses;
  // Kernel release (default: uname).
  std::function<std::optional<std::string>()> kernel_release;
};

// The host itself: CPU, load, memory and swap, file systems, network interfaces, a few
// facts, and the states of services and monitored processes.
class SystemCollector final : public Collector {
  struct Key {};  // construction goes through create()

 public:
  // Takes the first CPU and memory readings, so that the first collection measures CPU
  // usage since creation. Once `stop` is requested, the child programs (which, systemctl)
  // are killed or not started.
  static std::unique_ptr<SystemCollector> create(SystemCollectorConfig config, HostAccess host = {},
                                                 std::stop_token stop = {});
  SystemCollector(Key, SystemCollectorConfig config, HostAccess host, std::stop_token stop);

  CollectorMetadata metadata() const override;
  // What cannot be read is reported as zero, empty or "Unknown"; fails only as abandoned,
  // when the stop cut the service and process checks short.
  Result<nlohmann::json> collect() override;
  HealthStatus health_check() override { return HealthStatus::healthy(); }

  // The host part of one collection (everything but services and processes); the process
  // count is that of `processes`.
  nlohmann::json collect_host(const ProcessTable& processes);

 private:
  void refresh();

  SystemCollectorConfig config_;
  HostAccess host_;
  std::stop_token stop_;
  CpuMeter cpu_meter_;
  CpuUsage cpu_;
  MemoryFigures memory_;
};

class SystemCollectorFactory final : public CollectorFactory {
 public:
  explicit SystemCollectorFactory(Filters top_level, HostAccess host = {});

  std::string_view name() const override { return "system"; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings, const std::stop_token& stop) const override;

 private:
  Filters top_level_;
  HostAccess host_;
};

}  // namespace moxtrellan::collector::system
