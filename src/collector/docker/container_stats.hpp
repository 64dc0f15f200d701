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

// a + b, or the largest u64 when that does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// CPU from the object's own cpu_stats and precpu_stats; memory as reported (no cache
// subtracted); network and block I/O summed. Sums stop at the largest u64 rather than
// wrapping around.
ContainerStats compute_container_stats(const StatsReply& reply);

}  // namespace moxtrellan::collector::docker
