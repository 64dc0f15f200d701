/*
 * Reads CPU time counters from /proc/stat and load averages from /proc/loadavg under a host root,
 * and turns two counter snapshots into busy percentages. CpuMeter keeps the previous snapshot, so
 * each refresh reports usage since the last call; the first call compares against zeros, giving
 * usage since boot. An unreadable file yields zeros rather than an error.
 */
#include "collector/system/cpu.hpp"

#include <charconv>

#include "support/file.hpp"
#include "support/text.hpp"

namespace moxtrellan::collector::system {

namespace {

// A missing or non-numeric field counts as 0, so a short line still gives a snapshot.
std::uint64_t field_or_zero(const std::vector<std::string_view>& fields, std::size_t i) {
  return i < fields.size() ? support::parse_u64(fields[i]).value_or(0) : 0;
}

CpuTimes times_of(const std::vector<std::string_view>& fields) {
  // cpuN user nice system idle iowait irq softirq steal guest guest_nice
  // (guest time is already counted in user and nice)
  CpuTimes t;
  // Busy is user, nice, system, irq, softirq and steal; idle is idle plus iowait.
  for (const std::size_t i : {1, 2, 3, 6, 7, 8}) t.busy += field_or_zero(fields, i);
  t.idle = field_or_zero(fields, 4) + field_or_zero(fields, 5);
  return t;
}

// A counter that went backwards gives 0 instead of wrapping around to a huge value.
std::uint64_t since(std::uint64_t before, std::uint64_t after) { return after > before ? after - before : 0; }

}  // namespace

CpuSnapshot read_cpu_snapshot(const HostRoot& root) {
  CpuSnapshot snap;
  const auto text = support::read_file(root.path("/proc/stat"), support::kTextFileMaxBytes);
  if (!text) return snap;
  for (const auto line : support::split_lines(*text)) {
    if (!line.starts_with("cpu")) continue;
    const auto fields = support::split_blanks_and_line_feeds(line);
    if (fields.empty()) continue;
    if (fields[0] == "cpu") {
      snap.all = times_of(fields);
    } else if (support::parse_u64(fields[0].substr(3))) {
      snap.cores.push_back(times_of(fields));
    }
  }
  return snap;
}

float busy_percent(const CpuTimes& before, const CpuTimes& after) {
  const auto busy = since(before.busy, after.busy);
  const auto idle = since(before.idle, after.idle);
  const auto total = busy + idle;
  if (total == 0) return 0.0F;
  // For example, busy going up by 30 and idle by 70 gives 30 / 100 * 100 = 30%.
  return static_cast<float>(busy) / static_cast<float>(total) * 100.0F;
}

CpuUsage CpuMeter::refresh(const HostRoot& root) {
  auto now = read_cpu_snapshot(root);
  CpuUsage usage;
  usage.percent = busy_percent(last_.all, now.all);
  usage.per_core.reserve(now.cores.size());
  for (std::size_t i = 0; i < now.cores.size(); ++i) {
    // A core missing from the previous snapshot is compared against zeros.
    const CpuTimes before = i < last_.cores.size() ? last_.cores[i] : CpuTimes{};
    usage.per_core.push_back(busy_percent(before, now.cores[i]));
  }
  last_ = std::move(now);
  return usage;
}

std::array<float, 3> read_load_average(const HostRoot& root) {
  std::array<float, 3> out{0.0F, 0.0F, 0.0F};
  const auto text = support::read_file(root.path("/proc/loadavg"), support::kTextFileMaxBytes);
  if (!text) return out;
  const auto fields = support::split_blanks_and_line_feeds(*text);
  for (std::size_t i = 0; i < 3 && i < fields.size(); ++i) {
    double value = 0.0;
    const auto* end = fields[i].data() + fields[i].size();
    const auto [ptr, ec] = std::from_chars(fields[i].data(), end, value);
    // A value is kept only when the whole field parses; "0.52" gives 0.52, while a malformed field
    // leaves 0.
    if (ec == std::errc{} && ptr == end) out[i] = static_cast<float>(value);
  }
  return out;
}

}  // namespace moxtrellan::collector::system
