#pragma once
// The parts of the Docker Engine API's replies that the collector reads. Every other
// field is ignored; an absent field takes the default shown.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/record_reader.hpp"

namespace moxtrellan::collector::docker {

// One entry of GET /containers/json.
struct ContainerSummary {
  std::string id;                                 // "Id"
  std::optional<std::vector<std::string>> names;  // "Names"
  std::string image;                              // "Image"
  std::string state;                              // "State"
  std::string status;                             // "Status"
};

struct CpuUsage {
  std::uint64_t total_usage = 0;
  std::optional<std::vector<std::uint64_t>> percpu_usage;
};

struct CpuStats {
  CpuUsage cpu_usage;
  std::optional<std::uint64_t> system_cpu_usage;
  std::optional<std::uint64_t> online_cpus;
};

struct MemoryStats {
  std::optional<std::uint64_t> usage;
  std::optional<std::uint64_t> limit;
};

struct NetworkStats {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
};

struct BlkioEntry {
  std::string op;
  std::uint64_t value = 0;
};

struct BlkioStats {
  std::optional<std::vector<BlkioEntry>> io_service_bytes_recursive;
};

struct PidsStats {
  std::optional<std::uint64_t> current;
};

// One object of GET /containers/{id}/stats.
struct StatsReply {
  CpuStats cpu_stats;
  CpuStats precpu_stats;
  MemoryStats memory_stats;
  std::optional<std::map<std::string, NetworkStats>> networks;
  BlkioStats blkio_stats;
  PidsStats pids_stats;
};

// The engine's JSON error body.
struct ErrorReply {
  std::string message;
};

support::ReadResult read_value(const support::Input& in, ErrorReply& out);
support::ReadResult read_value(const support::Input& in, ContainerSummary& out);
support::ReadResult read_value(const support::Input& in, CpuUsage& out);
support::ReadResult read_value(const support::Input& in, CpuStats& out);
support::ReadResult read_value(const support::Input& in, MemoryStats& out);
support::ReadResult read_value(const support::Input& in, NetworkStats& out);
support::ReadResult read_value(const support::Input& in, BlkioEntry& out);
support::ReadResult read_value(const support::Input& in, BlkioStats& out);
support::ReadResult read_value(const support::Input& in, PidsStats& out);
support::ReadResult read_value(const support::Input& in, StatsReply& out);

}  // namespace moxtrellan::collector::docker
