/*
 * Builds one JSON document per collection describing the host: CPU, load, memory and swap, mounted
 * file systems with I/O counters, network interfaces, a few system facts, and the states of
 * services and monitored processes. The constructor fills any empty HostAccess function with its
 * default reader and takes two CPU and memory readings before the first collection. collect()
 * lists /proc once into a ProcessTable, shares it between the host part and the process checks,
 * and drops the whole result when the stop was requested during the checks. The factory reads an
 * entry's settings and then creates the collector through SystemCollector::create.
 */
#include "collector/system/system_collector.hpp"

#include <cmath>

#include "collector/system/host_info.hpp"
#include "collector/system/process_status.hpp"
#include "collector/system/services.hpp"
#include "support/filters.hpp"
#include "support/utf8.hpp"
#include "version.hpp"

namespace moxtrellan::collector::system {

namespace {

using nlohmann::json;

// A 32-bit figure, widened; not finite becomes null.
json f32(float value) { return std::isfinite(value) ? json(static_cast<double>(value)) : json(nullptr); }

// Guards total 0 by returning 0; for part 3 and total 4 this gives 3 / 4 * 100 = 75.
float percent_of(std::uint64_t part, std::uint64_t total) {
  if (total == 0) return 0.0F;
  return static_cast<float>(part) / static_cast<float>(total) * 100.0F;
}

// Saturating subtraction: when b exceeds a the result is 0, not an unsigned wrap to a huge value.
std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

json cpu_json(const CpuUsage& cpu) {
  json per_core = json::array();
  // One entry per core in the meter's order; a non-finite reading becomes null.
  for (const float v : cpu.per_core) per_core.push_back(f32(v));
  return json{{"percent", f32(cpu.percent)}, {"per_core", std::move(per_core)}};
}

json load_json(const std::array<float, 3>& load) {
  return json{{"one", f32(load[0])}, {"five", f32(load[1])}, {"fifteen", f32(load[2])}};
}

json memory_json(const MemoryFigures& m) {
  // For total 8000 and available 3000, used is 5000 and usage_percent is 62.5.
  const auto used = minus_or_zero(m.total, m.available);
  return json{{"total", m.total},
              {"used", used},
              {"available", m.available},
              {"usage_percent", f32(percent_of(used, m.total))},
              {"swap_total", m.swap_total},
              {"swap_used", minus_or_zero(m.swap_total, m.swap_free)}};
}

json disks_json(const HostAccess& host, const Filters& filters) {
  json disks = json::array();
  // Counters are read once and shared by every mount in the loop.
  const auto counters = read_disk_io_counters(host.root);
  for (const auto& mount : read_mounts(host.root)) {
    const auto mount_point = support::to_utf8_lossy(mount.mount_point);
    // Patterns are matched against the lossily converted text, not the raw bytes.
    if (matches_any_pattern(mount_point, filters.ignore_mounts)) continue;
    const auto space = host.fs_space(mount.mount_point);
    // Mounts whose size cannot be read, or that report a total of 0, are left out of the list
    // entirely.
    if (!space || space->total == 0) continue;
    const auto used = minus_or_zero(space->total, space->available);
    const auto device = support::to_utf8_lossy(mount.device);
    json disk{{"mount_point", mount_point},
              {"device", device},
              {"fs_type", support::to_utf8_lossy(mount.fs_type)},
              {"total", space->total},
              {"used", used},
              {"available", space->available},
              {"usage_percent", f32(percent_of(used, space->total))}};
    // The I/O keys appear only when a counter entry is found for the device; otherwise the disk
    // object lacks them.
    if (const auto io = find_disk_io(counters, device, host.root)) {
      disk["read_bytes"] = io->read_bytes;
      disk["write_bytes"] = io->write_bytes;
      disk["read_ops"] = io->read_ops;
      disk["write_ops"] = io->write_ops;
    }
    disks.push_back(std::move(disk));
  }
  return disks;
}

json networks_json(const HostAccess& host, const Filters& filters) {
  json networks = json::array();
  const auto addresses = host.interface_addresses();
  for (const auto& raw_name : list_interfaces(host.root)) {
    const auto name = support::to_utf8_lossy(raw_name);
    if (matches_any_pattern(name, filters.ignore_interfaces)) continue;
    // Virtual interfaces are dropped unless the filters include them; the name patterns are tested
    // first.
    if (!filters.include_virtual_interfaces && is_virtual_interface(name)) continue;
    const auto c = read_interface_counters(host.root, raw_name);
    InterfaceAddresses addr;
    // Looked up by the raw name; an interface without an entry gets an empty address set.
    if (const auto it = addresses.find(raw_name); it != addresses.end()) addr = it->second;
    networks.push_back(json{{"interface", name},
                            {"mac_address", format_mac(addr.mac)},
                            {"ip_addresses", addr.ips},
                            {"rx_bytes", c.rx_bytes},
                            {"tx_bytes", c.tx_bytes},
                            {"rx_packets", c.rx_packets},
                            {"tx_packets", c.tx_packets},
                            {"rx_errors", c.rx_errors},
                            {"tx_errors", c.tx_errors},
                            {"is_up", c.rx_bytes != 0 || c.tx_bytes != 0}});
  }
  return networks;
}

}  // namespace

std::unique_ptr<SystemCollector> SystemCollector::create(SystemCollectorConfig config, HostAccess host,
                                                         std::stop_token stop) {
  // Key is private, so only create() can supply one, yet make_unique can still reach the public
  // constructor.
  return std::make_unique<SystemCollector>(Key{}, std::move(config), std::move(host), std::move(stop));
}

SystemCollector::SystemCollector(Key, SystemCollectorConfig config, HostAccess host, std::stop_token stop)
    : config_(std::move(config)), host_(std::move(host)), stop_(std::move(stop)) {
  if (!host_.fs_space) {
    // Captures a copy of the root so the default resolves mount points under it, as every other
    // reader does.
    host_.fs_space = [root = host_.root](const std::string& mount_point) {
      return statvfs_space(root.path(mount_point));
    };
  }
  if (!host_.interface_addresses) host_.interface_addresses = read_interface_addresses;
  if (!host_.kernel_release) host_.kernel_release = read_kernel_release;
  // Two refreshes, so that the first collection measures CPU usage since creation.
  refresh();
  refresh();
}

CollectorMetadata SystemCollector::metadata() const { return {"system", "System Metrics", std::string(kAgentVersion)}; }

void SystemCollector::refresh() {
  // Called at the start of collect_host, so the cpu_ and memory_ figures written out are always
  // this collection's.
  cpu_ = cpu_meter_.refresh(host_.root);
  memory_ = read_memory(host_.root);
}

json SystemCollector::collect_host(const ProcessTable& processes) {
  refresh();
  json out = json::object();
  out["cpu"] = cpu_json(cpu_);
  out["load_avg"] = load_json(read_load_average(host_.root));
  out["memory"] = memory_json(memory_);
  out["disks"] = disks_json(host_, config_.filters);
  out["networks"] = networks_json(host_, config_.filters);
  out["system"] = json{{"uptime_seconds", read_uptime_seconds(host_.root)},
                       {"processes_count", static_cast<std::uint32_t>(processes.count())},
                       {"os_name", read_os_name(host_.root).value_or("Unknown")},
                       {"kernel_version", host_.kernel_release().value_or("Unknown")}};
  return out;
}

Result<json> SystemCollector::collect() {
  // One listing of /proc for the whole collection: the count and every process check.
  ProcessTable process_table(host_.root);
  // The host part counts processes from the same table the process checks search, so the two
  // agree.
  json out = collect_host(process_table);
  json processes = json::array();
  // Services are probed anew on every collection, which runs "which" once per program name
  // checked.
  const auto detected = detect_services(host_.root, stop_);
  for (const auto& status :
       collect_process_statuses(detected, config_.monitored_processes, host_.root, process_table, stop_)) {
    processes.push_back(to_json(status));
  }
  // A program killed or not started by the stop reads as "not there": such rows are wrong.
  if (stop_.stop_requested()) return tl::unexpected(collection_abandoned());
  out["processes"] = std::move(processes);
  return out;
}

SystemCollectorFactory::SystemCollectorFactory(Filters top_level, HostAccess host)
    : top_level_(std::move(top_level)), host_(std::move(host)) {}

Result<std::unique_ptr<Collector>> SystemCollectorFactory::create(const nlohmann::json& settings,
                                                                  const std::stop_token& stop) const {
  auto config = system_config_from_settings(settings, top_level_);
  // The reader's configuration error is passed on unchanged.
  if (!config) return tl::unexpected(std::move(config.error()));
  // host_ is passed by copy, so the factory keeps its own HostAccess for later create() calls.
  return SystemCollector::create(std::move(*config), host_, stop);
}

}  // namespace moxtrellan::collector::system
