#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collector/system/host_root.hpp"

namespace moxtrellan::collector::system {

// One line of /proc/mounts, as bytes, with the mount point's escapes undone.
struct MountEntry {
  std::string device;
  std::string mount_point;
  std::string fs_type;
};

// Undoes the escapes \134, \040, \011 and \012 (backslash, space, tab, newline).
std::string unescape_mount_point(std::string_view field);

// Pseudo, network, read-only image and in-memory file systems, kernel trees and /run
// (except /run/media) are not reported.
bool is_excluded_mount(const MountEntry& entry);

// The mounts that may be reported, in file order; empty when the file cannot be read.
std::vector<MountEntry> read_mounts(const HostRoot& root);

// Cumulative counters of one block device.
struct DiskIoCounters {
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t read_ops = 0;
  std::uint64_t write_ops = 0;

  bool operator==(const DiskIoCounters&) const = default;
};

// Kernel block-device name (no "/dev/") to its counters, from /proc/diskstats; empty when
// the file cannot be read.
using DiskIoMap = std::unordered_map<std::string, DiskIoCounters>;
DiskIoMap read_disk_io_counters(const HostRoot& root);

// The counters of a mounted device: by its name without "/dev/", else by the name of the
// device its path resolves to (so "/dev/mapper/vg-root" finds "dm-0").
std::optional<DiskIoCounters> find_disk_io(const DiskIoMap& counters, std::string_view device,
                                           const HostRoot& root);

// Sizes in bytes of the file system mounted at a path.
struct FsSpace {
  std::uint64_t total = 0;
  std::uint64_t available = 0;  // available to unprivileged users
};

// statvfs: fragment size times blocks, saturating. Nothing when it fails.
std::optional<FsSpace> statvfs_space(const std::string& path);

}  // namespace moxtrellan::collector::system
