#pragma once
// The figures of one container, worked out from one statistics object of the engine.
#include <cstdint>

#include "collector/docker/api_records.hpp"

namespace moxtrellan::collector::docker {

struct ContainerStats {
  double cpu_percent = 0.0;  // of one CPU; above 100 on several CPUs
  std::uint64_t memory_used = 0;
  std::uint64_t memory_limit = 0;
  double memory_percent = 0.0;
  std::uint64_t network_rx = 0;
  std::uint64_t network_tx = 0;
  std::uint64_t block_read = 0;
  std::uint64_t block_write = 0;
  std::uint64_t pids = 0;

  bool operator==(const ContainerStats&) const = default;
};

// The counters of a cpu_stats worth keeping for the next collection: total_usage,
// system_cpu_usage and the CPU count used (as online_cpus); the per-CPU list is dropped.
CpuStats cpu_sample(const CpuStats& stats);

// Statistics asked for in one shot come with a zeroed precpu_stats, which would make the
// CPU figure the container's lifetime average. This puts `previous`, the container's
// cpu_stats of the collection before, in its place, so that the figure covers the time
// between the two. Left as it is: a precpu_stats the engine filled itself, and counters
// that went backwards since (the container restarted). True when it was replaced.
bool use_previous_cpu(StatsReply& reply, const CpuStats& previous);

// CPU from the object's cpu_stats and precpu_stats; memory as reported (no cache
// subtracted); network and block I/O summed. Sums stop at the largest u64 rather than
// wrapping around.
ContainerStats compute_container_stats(const StatsReply& reply);

}  // namespace moxtrellan::collector::docker
