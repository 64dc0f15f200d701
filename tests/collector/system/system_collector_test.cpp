/*
 * Tests SystemCollector on the fixture host tree, on an empty root and on the real machine, along
 * with OS name reading and the factory's settings-to-config step. fixture_access supplies the tree
 * as the root and fakes filesystem space, interface addresses and kernel release, so everything
 * else comes from files under the tree. The fixture's collect helper creates the collector before
 * writing kSecondStat, so CPU figures come from the change between the tree's own proc/stat and
 * that second snapshot.
 */
#include "collector/system/system_collector.hpp"

#include <sys/utsname.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "collector/system/host_fixture.hpp"
#include "collector/system/host_info.hpp"

namespace moxtrellan::collector::system {
namespace {

using nlohmann::json;
using test::FixtureHost;
using test::PathGuard;
using test::StubPath;

// Second /proc/stat snapshot. cpu0: busy +30 (user, nice, system, irq, softirq, steal;
// guest is already in user), idle +60 (idle and iowait); cpu1 unchanged; all: 100/100.
constexpr const char* kSecondStat =
    "cpu  300 0 100 700 100 0 0 0 0 0\n"
    "cpu0 110 5 55 340 70 3 2 5 100 0\n"
    "cpu1 100 0 50 300 50 0 0 0 0 0\n"
    "btime 1700000000\n";

HostAccess fixture_access(const FixtureHost& host) {
  HostAccess access;
  access.root = HostRoot(host.root().string());
  // "/" with 25 of 100 free gives used 75, or 75 percent. "/srv", with more free than total, gives
  // used 0. "/mnt/my disk" gives used 100 of 300. Neither /empty nor /unstatable appears among the
  // expected disks, and any other mount gets 10 and 5.
  access.fs_space = [](const std::string& mount_point) -> std::optional<FsSpace> {
    if (mount_point == "/") return FsSpace{100, 25};
    if (mount_point == "/srv") return FsSpace{1000, 2000};
    if (mount_point == "/mnt/my disk") return FsSpace{300, 200};
    if (mount_point == "/empty") return FsSpace{0, 0};
    if (mount_point == "/unstatable") return std::nullopt;
    return FsSpace{10, 5};
  };
  // eth0's six bytes become "52:54:00:ab:cd:ef". lo's empty address and quiet0, which is absent
  // from this map, come out as all zeros, and quiet0 gets no IP addresses.
  access.interface_addresses = [] {
    InterfaceAddressMap m;
    m["eth0"] = InterfaceAddresses{{0x52, 0x54, 0x00, 0xab, 0xcd, 0xef}, {"192.168.1.10", "fe80::1"}};
    m["lo"] = InterfaceAddresses{{}, {"127.0.0.1", "::1"}};
    return m;
  };
  access.kernel_release = [] { return std::optional<std::string>("6.1.0-test"); };
  return access;
}

// The order of networks is not asserted, so both sides are sorted by interface before comparing.
json sorted_networks(json networks) {
  std::sort(networks.begin(), networks.end(),
            [](const json& a, const json& b) { return a["interface"] < b["interface"]; });
  return networks;
}

std::vector<std::string> names_of(const json& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item[key].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

class SystemCollectorFixture : public ::testing::Test {
 protected:
  // A failed collect fails the test through EXPECT_TRUE and returns null json, which makes the
  // later comparisons fail too.
  json collect(const Filters& filters = {}, std::vector<ProcessMonitorConfig> monitored = {}) {
    const auto collector =
        SystemCollector::create(SystemCollectorConfig{filters, std::move(monitored)}, fixture_access(host));
    host.write("proc/stat", kSecondStat);
    auto value = collector->collect();
    EXPECT_TRUE(value);
    return value ? *value : json();
  }

  FixtureHost host;
  StubPath stubs;  // "which" finds nothing, no service manager
  PathGuard path{stubs.path()};
  // A which that finds nothing makes every command probe fail, and the expected processes list is
  // empty.
  void SetUp() override { stubs.which({}); }
};

// Memory used is 1024000 minus 256000 available, 768000 or 75 percent. cpu0 moved 30 busy of 90
// ticks, 33.33 percent stored as a float, and the all-CPU row 100 of 200. 0.52 and 33.33 keep
// their float rounding in the JSON. processes_count 5 is the fixture's numeric /proc entries. Only
// some disks carry I/O counters, and the escaped mount point is decoded to a backslash, a tab and
// a newline.
TEST_F(SystemCollectorFixture, ReportsTheHostFromItsFiles) {
  auto doc = collect();
  const auto networks = sorted_networks(doc["networks"]);
  doc.erase("networks");
  const auto expected = json::parse(R"({
    "cpu": {"percent": 50.0, "per_core": [33.333335876464844, 0.0]},
    "load_avg": {"one": 0.5199999809265137, "five": 1.0, "fifteen": 1.5},
    "memory": {"total": 1024000, "available": 256000, "used": 768000, "usage_percent": 75.0,
               "swap_total": 102400, "swap_used": 61440},
    "disks": [
      {"mount_point": "/", "device": "/dev/sda1", "fs_type": "ext4", "total": 100, "used": 75, "available": 25,
       "usage_percent": 75.0, "read_bytes": 10240, "write_bytes": 20480, "read_ops": 10, "write_ops": 30},
      {"mount_point": "/srv", "device": "/dev/mapper/vg-root", "fs_type": "ext4", "total": 1000, "used": 0,
       "available": 2000, "usage_percent": 0.0, "read_bytes": 3072, "write_bytes": 4096, "read_ops": 5,
       "write_ops": 7},
      {"mount_point": "/mnt/my disk", "device": "/dev/sdb1", "fs_type": "ext4", "total": 300, "used": 100,
       "available": 200, "usage_percent": 33.333335876464844, "read_bytes": 0, "write_bytes": 0, "read_ops": 0,
       "write_ops": 0},
      {"mount_point": "/mnt/back\\slash\ttab\nline", "device": "/dev/sdc1", "fs_type": "xfs", "total": 10,
       "used": 5, "available": 5, "usage_percent": 50.0, "read_bytes": 4608, "write_bytes": 4608, "read_ops": 9,
       "write_ops": 9},
      {"mount_point": "/run/media/usb", "device": "/dev/sdd1", "fs_type": "vfat", "total": 10, "used": 5,
       "available": 5, "usage_percent": 50.0},
      {"mount_point": "/var/lib/docker/overlay2/abc/merged", "device": "overlay", "fs_type": "overlay",
       "total": 10, "used": 5, "available": 5, "usage_percent": 50.0},
      {"mount_point": "/boot", "device": "/dev/sda2", "fs_type": "ext4", "total": 10, "used": 5, "available": 5,
       "usage_percent": 50.0},
      {"mount_point": "/boot/efi", "device": "/dev/sda3", "fs_type": "vfat", "total": 10, "used": 5,
       "available": 5, "usage_percent": 50.0}
    ],
    "system": {"uptime_seconds": 12345, "processes_count": 5, "os_name": "Debian GNU/Linux",
               "kernel_version": "6.1.0-test"},
    "processes": []
  })");
  EXPECT_EQ(doc, expected) << doc.dump(1);

  // quiet0 is down, with every counter zero and no addresses.
  const auto expected_networks = json::parse(R"([
    {"interface": "eth0", "mac_address": "52:54:00:ab:cd:ef", "ip_addresses": ["192.168.1.10", "fe80::1"],
     "rx_bytes": 1000, "tx_bytes": 2000, "rx_packets": 10, "tx_packets": 20, "rx_errors": 123, "tx_errors": 2,
     "is_up": true},
    {"interface": "lo", "mac_address": "00:00:00:00:00:00", "ip_addresses": ["127.0.0.1", "::1"],
     "rx_bytes": 500, "tx_bytes": 500, "rx_packets": 5, "tx_packets": 5, "rx_errors": 0, "tx_errors": 0,
     "is_up": true},
    {"interface": "quiet0", "mac_address": "00:00:00:00:00:00", "ip_addresses": [],
     "rx_bytes": 0, "tx_bytes": 0, "rx_packets": 0, "tx_packets": 0, "rx_errors": 0, "tx_errors": 0,
     "is_up": false}
  ])");
  EXPECT_EQ(networks, expected_networks) << networks.dump(1);
}

TEST_F(SystemCollectorFixture, FiltersLeaveMountsAndInterfacesOut) {
  // Mount patterns are globs: "/boot*" drops /boot and /boot/efi, and "*docker*" drops the overlay
  // mount. "lo" matches exactly and "eth*" drops eth0. include_virtual_interfaces admits br-1a2b,
  // docker0 and veth12, which the default run leaves out.
  Filters filters;
  filters.ignore_mounts = {"/boot*", "*docker*"};
  filters.ignore_interfaces = {"lo", "eth*"};
  filters.include_virtual_interfaces = true;
  const auto doc = collect(filters);
  EXPECT_EQ(names_of(doc["disks"], "mount_point"),
            (std::vector<std::string>{"/", "/mnt/back\\slash\ttab\nline", "/mnt/my disk", "/run/media/usb", "/srv"}));
  EXPECT_EQ(names_of(doc["networks"], "interface"),
            (std::vector<std::string>{"br-1a2b", "docker0", "quiet0", "veth12"}));
}

TEST_F(SystemCollectorFixture, UnreadableDiskStatisticsLeaveTheCounterKeysOut) {
  // Without proc/diskstats the disks are still listed, but no disk has the four counter keys, not
  // even with zero.
  std::filesystem::remove(host.root() / "proc/diskstats");
  const auto doc = collect();
  ASSERT_FALSE(doc["disks"].empty());
  for (const auto& disk : doc["disks"]) {
    for (const char* key : {"read_bytes", "write_bytes", "read_ops", "write_ops"}) EXPECT_FALSE(disk.contains(key));
  }
}

TEST_F(SystemCollectorFixture, UnreadableInterfaceCountersAreZero) {
  // One missing counter file reads as zero while the other five are still read. lo, with its whole
  // statistics directory gone, has six zeros and also reports is_up false.
  std::filesystem::remove(host.root() / "sys/class/net/eth0/statistics/tx_bytes");
  std::filesystem::remove_all(host.root() / "sys/class/net/lo/statistics");
  const auto networks = sorted_networks(collect()["networks"]);
  ASSERT_EQ(networks.size(), 3u);
  EXPECT_EQ(networks[0]["tx_bytes"], 0);
  EXPECT_EQ(networks[0]["rx_bytes"], 1000);  // the other five files are still read
  EXPECT_EQ(networks[0]["rx_errors"], 123);
  for (const char* key : {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets", "rx_errors", "tx_errors"}) {
    EXPECT_EQ(networks[1][key], 0) << key;
  }
  EXPECT_EQ(networks[1]["is_up"], false);
}

TEST_F(SystemCollectorFixture, NonFiniteFiguresBecomeNull) {
  // nan and inf are not finite, so they become JSON null, and 2.5e0 is read as 2.5.
  host.write("proc/loadavg", "nan inf 2.5e0 1/1 1\n");
  const auto doc = collect();
  EXPECT_EQ(doc["load_avg"], json::parse(R"({"one": null, "five": null, "fifteen": 2.5})"));
}

TEST_F(SystemCollectorFixture, MonitoredProcessesAreReported) {
  // No systemctl is on PATH, so "web" is looked up by its service name nginx in /proc and found at
  // 123.
  const auto doc = collect({}, {{"web", std::string("nginx"), std::nullopt}});
  EXPECT_EQ(doc["processes"], json::parse(R"([{"check_method": "proc", "name": "web", "pid": 123, "running": true}])"));
}

TEST(SystemCollector, EmptyHostGivesZerosAndUnknownAndStaysHealthy) {
  // The root has no files and the access has no fs_space callback. Every figure is zero, lists are
  // empty, and os_name and kernel_version fall back to "Unknown", yet health_check still reports
  // healthy.
  const testkit::TempDir empty;
  StubPath stubs;
  const PathGuard path(stubs.path());
  HostAccess access;
  access.root = HostRoot(empty.path().string());
  access.interface_addresses = [] { return InterfaceAddressMap{}; };
  access.kernel_release = [] { return std::optional<std::string>(); };
  const auto collector = SystemCollector::create(SystemCollectorConfig{}, access);
  EXPECT_EQ(collector->health_check(), HealthStatus::healthy());
  const auto doc = collector->collect();
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, json::parse(R"({
    "cpu": {"percent": 0.0, "per_core": []},
    "load_avg": {"one": 0.0, "five": 0.0, "fifteen": 0.0},
    "memory": {"total": 0, "available": 0, "used": 0, "usage_percent": 0.0, "swap_total": 0, "swap_used": 0},
    "disks": [], "networks": [], "processes": [],
    "system": {"uptime_seconds": 0, "processes_count": 0, "os_name": "Unknown", "kernel_version": "Unknown"}
  })"));
  const auto meta = collector->metadata();
  EXPECT_EQ(meta.name, "system");
  EXPECT_EQ(meta.display_name, "System Metrics");
  EXPECT_EQ(meta.version, "0.1.131");
}

TEST(HostInfo, OsNameFromOsReleaseThenLsbRelease) {
  struct Case {
    std::optional<std::string> os_release;
    std::optional<std::string> lsb_release;
    std::optional<std::string> expected;
  };
  // NAME from os-release wins, and only its first line counts. A trailing carriage return is cut
  // and double quotes are removed wherever they appear, while single quotes stay. An empty NAME
  // returns an empty string instead of falling back. Without NAME, DISTRIB_ID from lsb-release is
  // used with its quotes removed, and no name in either file gives nullopt.
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian 12\"\nNAME=\"Debian GNU/Linux\"\nNAME=x\n", "DISTRIB_ID=Ubuntu\n", "Debian GNU/Linux"},
      {"NAME=Fedora Linux\r\n", std::nullopt, "Fedora Linux"},
      {"NAME='a\"b\"c'\n", std::nullopt, "'abc'"},
      {"NAME=\n", "DISTRIB_ID=Ubuntu\n", ""},
      {"ID=debian\n", "DISTRIB_ID=\"Ubuntu\"\n", "Ubuntu"},
      {std::nullopt, "DISTRIB_ID=Ubuntu\n", "Ubuntu"},
      {std::nullopt, "DISTRIB_RELEASE=22.04\n", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const testkit::TempDir root;
    if (c.os_release) root.write("etc/os-release", *c.os_release);
    if (c.lsb_release) root.write("etc/lsb-release", *c.lsb_release);
    EXPECT_EQ(read_os_name(HostRoot(root.path().string())), c.expected) << c.os_release.value_or("(none)");
  }
}

TEST(SystemCollectorFactory, SettingsChooseTheFilters) {
  Filters top;
  top.ignore_interfaces = {"lo"};
  top.include_virtual_interfaces = true;

  // Settings that are null, not an object, or an object without either key give the top-level
  // filters and no monitored processes.
  for (const auto& settings : {json(), json::object(), json(5), json("x"), json::array({1})}) {
    auto config = system_config_from_settings(settings, top);
    ASSERT_TRUE(config) << settings.dump();
    EXPECT_EQ(*config, (SystemCollectorConfig{top, {}})) << settings.dump();
  }

  // Once monitored_processes is given, missing filters mean default Filters rather than the
  // top-level ones.
  auto only_processes = system_config_from_settings(json::parse(R"({"monitored_processes": []})"), top);
  ASSERT_TRUE(only_processes);
  EXPECT_EQ(only_processes->filters, Filters{});

  // Entries may be objects, where unknown keys such as "extra" are ignored and a null pid_file
  // means none. They may also be three-element arrays in name, service, pid_file order.
  auto own = system_config_from_settings(json::parse(R"({"filters": {"ignore_mounts": ["/boot*"]},
      "monitored_processes": [{"name": "web", "service": "nginx", "pid_file": null, "extra": 1},
                              ["db", null, "/run/db.pid"]]})"),
                                         top);
  ASSERT_TRUE(own) << own.error().message();
  Filters expected_filters;
  expected_filters.ignore_mounts = {"/boot*"};
  EXPECT_EQ(own->filters, expected_filters);
  EXPECT_EQ(own->monitored_processes,
            (std::vector<ProcessMonitorConfig>{{"web", std::string("nginx"), std::nullopt},
                                               {"db", std::nullopt, std::string("/run/db.pid")}}));
}

TEST(SystemCollectorFactory, ReaderErrorsAreConfigErrorsWithTheBareMessage) {
  const SystemCollectorFactory factory(Filters{});
  EXPECT_EQ(factory.name(), "system");
  EXPECT_TRUE(factory.is_available());
  // Each reader message is passed through unchanged as a config error. The cases cover a missing
  // name, wrong types and a wrong length in monitored_processes, and one filter field.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"monitored_processes": [{"service": "x"}]})", "missing field `name`"},
      {R"({"monitored_processes": "nginx"})", "invalid type: string \"nginx\", expected a sequence"},
      {R"({"monitored_processes": [5]})", "invalid type: integer `5`, expected struct ProcessMonitorConfig"},
      {R"({"monitored_processes": [["a"]]})", "invalid length 1, expected struct ProcessMonitorConfig with 3 elements"},
      {R"({"filters": {"include_virtual_interfaces": "yes"}})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& [settings, message] : cases) {
    auto created = factory.create(json::parse(settings), {});
    ASSERT_FALSE(created) << settings;
    EXPECT_EQ(created.error(), CollectorError::config(message)) << settings;
  }
  ASSERT_TRUE(factory.create(json::object(), {}));
}

// The real machine: the shape of the document and figures that make sense.
TEST(SystemCollectorOnThisHost, ShapeAndSanity) {
  // On the real host only shape and ranges are checked: exactly seven top-level keys, CPU within 0
  // to 100, used no more than total, a loopback interface, 17-character MAC strings and a kernel
  // release matching uname.
  auto collector = SystemCollectorFactory(Filters{}).create(json::object(), {});
  ASSERT_TRUE(collector);
  const auto result = (*collector)->collect();
  ASSERT_TRUE(result);
  const auto& doc = *result;
  for (const char* key : {"cpu", "disks", "load_avg", "memory", "networks", "processes", "system"}) {
    EXPECT_TRUE(doc.contains(key)) << key;
  }
  EXPECT_EQ(doc.size(), 7u);
  const double cpu = doc["cpu"]["percent"];
  EXPECT_GE(cpu, 0.0);
  EXPECT_LE(cpu, 100.0);
  EXPECT_FALSE(doc["cpu"]["per_core"].empty());
  EXPECT_GT(doc["memory"]["total"].get<std::uint64_t>(), 0u);
  EXPECT_LE(doc["memory"]["used"].get<std::uint64_t>(), doc["memory"]["total"].get<std::uint64_t>());
  for (const auto& disk : doc["disks"]) {
    EXPECT_GT(disk["total"].get<std::uint64_t>(), 0u);
    EXPECT_LE(disk["used"].get<std::uint64_t>(), disk["total"].get<std::uint64_t>());
  }
  bool has_lo = false;
  for (const auto& net : doc["networks"]) {
    EXPECT_EQ(net["mac_address"].get<std::string>().size(), 17u);
    has_lo = has_lo || net["interface"] == "lo";
  }
  EXPECT_TRUE(has_lo);
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(doc["system"]["kernel_version"], u.release);
  EXPECT_GT(doc["system"]["processes_count"].get<std::uint32_t>(), 0u);
  EXPECT_GT(doc["system"]["uptime_seconds"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(doc["processes"].is_array());
}

}  // namespace
}  // namespace moxtrellan::collector::system
