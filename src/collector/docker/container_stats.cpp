/*
 * Turns one engine statistics object into a container's figures. cpu_percent compares cpu_stats
 * with precpu_stats. A caller can use cpu_sample and use_previous_cpu to carry one collection's
 * CPU counters into the next, in place of a zeroed precpu_stats. compute_container_stats then
 * derives CPU, the memory ratio, and summed network and block I/O. Counter differences that would
 * go negative are clamped to zero.
 */
#include "collector/docker/container_stats.hpp"

#include "support/text.hpp"

namespace moxtrellan::collector::docker {
namespace {

// A counter that went backwards gives 0 instead of wrapping. For example, 50 after 80 gives 0.
std::uint64_t delta(std::uint64_t now, std::uint64_t before) { return now < before ? 0 : now - before; }

// Order of preference: the reported online_cpus, then the per-CPU list's length, then 1.
std::uint64_t cpu_count(const CpuStats& stats) {
  if (stats.online_cpus) return *stats.online_cpus;
  if (stats.cpu_usage.percpu_usage) return stats.cpu_usage.percpu_usage->size();
  return 1;
}

double cpu_percent(const StatsReply& reply) {
  const auto cpu_delta = delta(reply.cpu_stats.cpu_usage.total_usage, reply.precpu_stats.cpu_usage.total_usage);
  const auto system_delta =
      delta(reply.cpu_stats.system_cpu_usage.value_or(0), reply.precpu_stats.system_cpu_usage.value_or(0));
  const auto cpus = cpu_count(reply.cpu_stats);
  // Avoids dividing by zero; no system time elapsed, or a reported count of 0, gives 0%.
  if (system_delta == 0 || cpus == 0) return 0.0;
  // Example: cpu_delta 200, system_delta 1000 and 4 CPUs give 200/1000 × 4 × 100 = 80.0.
  return (static_cast<double>(cpu_delta) / static_cast<double>(system_delta)) * static_cast<double>(cpus) * 100.0;
}

bool is_zeroed(const CpuStats& stats) {
  // An absent system_cpu_usage counts as 0 here.
  return stats.cpu_usage.total_usage == 0 && stats.system_cpu_usage.value_or(0) == 0;
}

}  // namespace

CpuStats cpu_sample(const CpuStats& stats) {
  CpuStats sample;
  sample.cpu_usage.total_usage = stats.cpu_usage.total_usage;
  sample.system_cpu_usage = stats.system_cpu_usage;
  // The resolved count is stored, so the sample still carries it after the per-CPU list is
  // dropped.
  sample.online_cpus = cpu_count(stats);
  return sample;
}

bool use_previous_cpu(StatsReply& reply, const CpuStats& previous) {
  const auto& now = reply.cpu_stats;
  if (!is_zeroed(reply.precpu_stats)) return false;
  // Either counter lower than in the kept sample leaves the zeroed precpu_stats in place.
  if (now.cpu_usage.total_usage < previous.cpu_usage.total_usage ||
      now.system_cpu_usage.value_or(0) < previous.system_cpu_usage.value_or(0)) {
    return false;
  }
  reply.precpu_stats = previous;
  return true;
}

ContainerStats compute_container_stats(const StatsReply& reply) {
  ContainerStats stats;
  stats.cpu_percent = cpu_percent(reply);

  stats.memory_used = reply.memory_stats.usage.value_or(0);
  stats.memory_limit = reply.memory_stats.limit.value_or(0);
  // An absent or zero limit leaves memory_percent at 0. For example, 256 MiB used of a 1 GiB limit
  // gives 25.0.
  if (stats.memory_limit != 0) {
    stats.memory_percent =
        (static_cast<double>(stats.memory_used) / static_cast<double>(stats.memory_limit)) * 100.0;
  }

  if (reply.networks) {
    for (const auto& [name, network] : *reply.networks) {
      stats.network_rx = support::saturating_add(stats.network_rx, network.rx_bytes);
      stats.network_tx = support::saturating_add(stats.network_tx, network.tx_bytes);
    }
  }

  if (reply.blkio_stats.io_service_bytes_recursive) {
    for (const auto& entry : *reply.blkio_stats.io_service_bytes_recursive) {
      // Any op other than the four spellings checked here is left out of both sums.
      if (entry.op == "read" || entry.op == "Read") {
        stats.block_read = support::saturating_add(stats.block_read, entry.value);
      } else if (entry.op == "write" || entry.op == "Write") {
        stats.block_write = support::saturating_add(stats.block_write, entry.value);
      }
    }
  }

  stats.pids = reply.pids_stats.current.value_or(0);
  return stats;
}

}  // namespace moxtrellan::collector::docker
