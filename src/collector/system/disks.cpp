/*
 * Turns /proc/mounts into the list of mounts worth reporting, reads per-device I/O counters from
 * /proc/diskstats, ties a mount's device to those counters, and measures a mount's size with
 * statvfs. Every file is read through the HostRoot, so a fixture tree can stand in for the host.
 * read_mounts and read_disk_io_counters are independent reads. find_disk_io then looks a mount's
 * device up in the map the latter built, first by its plain name and then by the real path that
 * name resolves to.
 */
#include "collector/system/disks.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "support/c_ptr.hpp"
#include "support/file.hpp"
#include "support/text.hpp"

namespace moxtrellan::collector::system {

namespace {

// Compared with the mount's type exactly, so a type not in this list, such as ext4, is kept.
constexpr std::array<std::string_view, 14> kExcludedTypes = {
    "rootfs", "sysfs", "proc", "devtmpfs", "cgroup", "cgroup2", "pstore",
    "squashfs", "rpc_pipefs", "iso9660", "tmpfs", "cifs", "nfs", "nfs4"};

std::string_view without_dev(std::string_view device) {
  if (device.starts_with("/dev/")) device.remove_prefix(5);
  return device;
}

std::optional<std::string> canonical_path(const std::string& path) {
  // realpath with a null buffer allocates the result; CPtr frees it with free when this function
  // returns, after the string copy.
  const support::CPtr<char, ::free> resolved(::realpath(path.c_str(), nullptr));  // realpath's buffer
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

std::string unescape_mount_point(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs three characters after the backslash, so "/mnt/my\040disk" becomes "/mnt/my disk". An
    // unknown code, or a backslash too near the end, keeps its backslash as is.
    if (field[i] == '\\' && i + 4 <= field.size()) {
      const auto code = field.substr(i + 1, 3);
      char c = 0;
      if (code == "134") c = '\\';
      else if (code == "040") c = ' ';
      else if (code == "011") c = '\t';
      else if (code == "012") c = '\n';
      if (c != 0) {
        out.push_back(c);
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool is_excluded_mount(const MountEntry& e) {
  if (std::find(kExcludedTypes.begin(), kExcludedTypes.end(), e.fs_type) != kExcludedTypes.end()) return true;
  const std::string_view mp = e.mount_point;
  if (mp.starts_with("/sys") || mp.starts_with("/proc")) return true;
  // These are prefix matches, so /run/media/... is kept while /run/user/... is dropped.
  if (mp.starts_with("/run") && !mp.starts_with("/run/media")) return true;
  return e.device.starts_with("sunrpc");
}

std::vector<MountEntry> read_mounts(const HostRoot& root) {
  std::vector<MountEntry> out;
  const auto text = support::read_file(root.path("/proc/mounts"), support::kTextFileMaxBytes);
  if (!text) return out;
  for (const auto line : support::split_lines(*text)) {
    const auto fields = support::split_blanks_and_line_feeds(line);
    if (fields.size() < 3) continue;
    MountEntry e{std::string(fields[0]), unescape_mount_point(fields[1]), std::string(fields[2])};
    if (!is_excluded_mount(e)) out.push_back(std::move(e));
  }
  return out;
}

DiskIoMap read_disk_io_counters(const HostRoot& root) {
  DiskIoMap out;
  const auto text = support::read_file(root.path("/proc/diskstats"), support::kTextFileMaxBytes);
  if (!text) return out;
  for (const auto line : support::split_lines(*text)) {
    // major minor name reads merged sectors ms writes merged sectors ms ...
    const auto f = support::split_blanks_and_line_feeds(line);
    if (f.size() < 14) continue;
    auto num = [&](std::size_t i) { return support::parse_u64(f[i]).value_or(0); };
    // Fields 5 and 9 are sectors read and written, turned into bytes at 512 each without overflow;
    // fields 3 and 7 are completed reads and writes. An unparsable field counts as 0, and a
    // repeated name keeps its last line.
    out.insert_or_assign(std::string(f[2]), DiskIoCounters{support::saturating_mul(num(5), 512),
                                                           support::saturating_mul(num(9), 512), num(3), num(7)});
  }
  return out;
}

std::optional<DiskIoCounters> find_disk_io(const DiskIoMap& counters, std::string_view device,
                                           const HostRoot& root) {
  if (counters.empty()) return std::nullopt;
  if (const auto it = counters.find(std::string(without_dev(device))); it != counters.end()) return it->second;

  const std::string dev(device);
  const bool absolute = device.starts_with('/');
  // An absolute device path is resolved inside the host root; a relative one is resolved as given.
  auto resolved = canonical_path(absolute ? root.path(dev) : dev);
  if (!resolved) return std::nullopt;
  std::string_view name = *resolved;
  // On a fixture root the canonical prefix is stripped so the name looks like a host path:
  // "<root>/dev/dm-0" becomes "/dev/dm-0", then "dm-0". A resolved path outside the root gives
  // nothing.
  if (absolute && !root.is_real_host()) {
    const auto base = canonical_path(root.prefix());
    if (!base || !name.starts_with(*base)) return std::nullopt;
    name.remove_prefix(base->size());
  }
  if (const auto it = counters.find(std::string(without_dev(name))); it != counters.end()) return it->second;
  return std::nullopt;
}

std::optional<FsSpace> statvfs_space(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return FsSpace{support::saturating_mul(st.f_frsize, st.f_blocks), support::saturating_mul(st.f_frsize, st.f_bavail)};
}

}  // namespace moxtrellan::collector::system
