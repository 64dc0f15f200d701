// The /proc, /sys and /etc texts of the system collector, in a fixture tree whose files
// hold the input's parts (separated by "~~~~", in the order of kFiles). Two collections
// run (the second one measures against the first), then the pid file check; the host
// value reads back as JSON.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "collector/system/process_status.hpp"
#include "collector/system/services.hpp"
#include "collector/system/system_collector.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "kit/scratch_dir.hpp"

using namespace moxtrellan;
using namespace moxtrellan::collector::system;

namespace {

constexpr std::array<std::string_view, 11> kFiles = {
    "proc/stat",       "proc/loadavg",    "proc/meminfo",
    "proc/mounts",     "proc/diskstats",  "proc/uptime",
    "etc/os-release",  "etc/lsb-release", "sys/class/net/eth0/statistics/rx_bytes",
    "run/app.pid",     "proc/42/comm",
};

HostAccess fixture_host(const std::string& root) {
  HostAccess host;
  host.root = HostRoot(root);
  host.fs_space = [](const std::string&) { return std::optional<FsSpace>(FsSpace{1000, 400}); };
  host.interface_addresses = [] {
    InterfaceAddressMap map;
    map["eth0"] = InterfaceAddresses{{0x02, 0, 0, 0, 0, 1}, {"192.0.2.1"}};
    return map;
  };
  host.kernel_release = [] { return std::optional<std::string>("6.1.0-fuzz"); };
  return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchDir scratch;
  const auto text = fuzz::as_text(data, size);
  const auto parts = fuzz::split_parts(text, "~~~~", kFiles.size());
  for (std::size_t i = 0; i < kFiles.size(); ++i) scratch.write(kFiles[i], i < parts.size() ? parts[i] : "");

  SystemCollectorConfig config;
  config.filters.ignore_mounts = {"/boot/*"};
  const auto collector = SystemCollector::create(config, fixture_host(scratch.path()));
  const HostRoot root(scratch.path());
  ProcessTable processes(root);
  (void)collector->collect_host(processes);
  fuzz::expect_reads_back(collector->collect_host(processes));

  const auto check = check_process({"app"}, scratch.path() + "/run/app.pid", processes, root);
  fuzz::expect_reads_back(to_json(ProcessStatus{"app", check.running, check.check_method, check.pid}));

  for (const auto& line : fuzz::split_parts(text, "\n", 64)) {
    (void)parse_systemctl_unit_line(line);
  }
  return 0;
}
