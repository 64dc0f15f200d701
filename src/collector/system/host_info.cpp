/*
 * Reads the operating-system name from the release files, the kernel release from uname and the
 * uptime from /proc/uptime. The first and last go through the HostRoot, while uname always
 * describes the running kernel.
 */
#include "collector/system/host_info.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <string_view>

#include "support/file.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::system {

namespace {

// The value of the first line of `path` that starts with `key`, double quotes removed.
std::optional<std::string> key_value(const std::string& path, std::string_view key) {
  const auto bytes = support::read_file(path, support::kTextFileMaxBytes);
  if (!bytes) return std::nullopt;
  const auto text = support::to_utf8_lossy(*bytes);
  for (auto line : support::split_lines(text)) {
    // Drops a carriage return so files with CRLF line ends still yield clean values.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(key)) continue;
    std::string value(line.substr(key.size()));
    std::erase(value, '"');
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_os_name(const HostRoot& root) {
  if (auto name = key_value(root.path("/etc/os-release"), "NAME=")) return name;
  return key_value(root.path("/etc/lsb-release"), "DISTRIB_ID=");
}

std::optional<std::string> read_kernel_release() {
  utsname u{};
  if (::uname(&u) != 0) return std::nullopt;
  return support::to_utf8_lossy(u.release);
}

std::uint64_t read_uptime_seconds(const HostRoot& root) {
  const auto text = support::read_file(root.path("/proc/uptime"), support::kTextFileMaxBytes);
  if (!text) return 0;
  const auto fields = support::split_blanks_and_line_feeds(*text);
  if (fields.empty()) return 0;
  // Keeps the digits before the decimal point, so "12345.67" gives 12345. With no point, find
  // returns npos and the whole field is kept.
  const auto whole = fields[0].substr(0, fields[0].find('.'));
  return support::parse_u64(whole).value_or(0);
}

}  // namespace moxtrellan::collector::system
