/*
 * Reads the memory and swap totals from /proc/meminfo and converts them to bytes.
 */
#include "collector/system/memory.hpp"

#include <string_view>

#include "support/file.hpp"
#include "support/text.hpp"

namespace moxtrellan::collector::system {

MemoryFigures read_memory(const HostRoot& root) {
  MemoryFigures m;
  const auto text = support::read_file(root.path("/proc/meminfo"), support::kTextFileMaxBytes);
  if (!text) return m;
  for (const auto line : support::split_lines(*text)) {
    // "MemTotal:       16314328 kB"
    const auto fields = support::split_blanks_and_line_feeds(line);
    if (fields.size() < 2) continue;
    std::uint64_t* target = nullptr;
    if (fields[0] == "MemTotal:") target = &m.total;
    else if (fields[0] == "MemAvailable:") target = &m.available;
    else if (fields[0] == "SwapTotal:") target = &m.swap_total;
    else if (fields[0] == "SwapFree:") target = &m.swap_free;
    // Lines with any other key leave target null and are skipped.
    if (target == nullptr) continue;
    *target = support::saturating_mul(support::parse_u64(fields[1]).value_or(0), 1024);
  }
  return m;
}

}  // namespace moxtrellan::collector::system
