/*
 * Maps the Docker Engine API's JSON replies onto the records declared alongside, with one
 * read_value overload per record. Each overload builds a RecordReader named after the API's schema
 * object, chains one call per field, and returns finish()'s ReadResult. StatsReply's fields are of
 * the record types read by the other overloads. Fields are read with field, optional or required;
 * optional ones become std::optional members, left empty when absent.
 */
#include "collector/docker/api_records.hpp"

namespace moxtrellan::collector::docker {

using support::Input;
using support::ReadResult;
using support::RecordReader;

ReadResult read_value(const Input& in, ErrorReply& out) {
  // The error body's message is the only field in this file read with required rather than field
  // or optional.
  return RecordReader(in, "ErrorResponse").required("message", out.message).finish();
}

ReadResult read_value(const Input& in, ContainerSummary& out) {
  // Names is optional. When it is absent or empty, container_name falls back to the short id.
  return RecordReader(in, "ContainerSummary")
      .field("Id", out.id)
      .optional("Names", out.names)
      .field("Image", out.image)
      .field("State", out.state)
      .field("Status", out.status)
      .finish();
}

ReadResult read_value(const Input& in, CpuUsage& out) {
  // percpu_usage is kept optional because cpu_count falls back on its length when online_cpus is
  // missing.
  return RecordReader(in, "CpuUsage")
      .field("total_usage", out.total_usage)
      .optional("percpu_usage", out.percpu_usage)
      .finish();
}

ReadResult read_value(const Input& in, CpuStats& out) {
  // When online_cpus is absent, the CPU count comes from the per-CPU list, or is 1.
  return RecordReader(in, "CpuStats")
      .field("cpu_usage", out.cpu_usage)
      .optional("system_cpu_usage", out.system_cpu_usage)
      .optional("online_cpus", out.online_cpus)
      .finish();
}

ReadResult read_value(const Input& in, MemoryStats& out) {
  // Both memory counters are optional. compute_container_stats reads an absent one as 0 and leaves
  // the percentage at 0 when the limit is 0.
  return RecordReader(in, "MemoryStats").optional("usage", out.usage).optional("limit", out.limit).finish();
}

ReadResult read_value(const Input& in, NetworkStats& out) {
  return RecordReader(in, "NetworkStats").field("rx_bytes", out.rx_bytes).field("tx_bytes", out.tx_bytes).finish();
}

ReadResult read_value(const Input& in, BlkioEntry& out) {
  // op is compared against both spellings, "read"/"Read" and "write"/"Write", when block I/O is
  // summed.
  return RecordReader(in, "BlkioStatEntry").field("op", out.op).field("value", out.value).finish();
}

ReadResult read_value(const Input& in, BlkioStats& out) {
  return RecordReader(in, "BlkioStats")
      .optional("io_service_bytes_recursive", out.io_service_bytes_recursive)
      .finish();
}

ReadResult read_value(const Input& in, PidsStats& out) {
  return RecordReader(in, "PidsStats").optional("current", out.current).finish();
}

ReadResult read_value(const Input& in, StatsReply& out) {
  // networks is optional as a whole; without it both network totals stay 0.
  return RecordReader(in, "Stats")
      .field("cpu_stats", out.cpu_stats)
      .field("precpu_stats", out.precpu_stats)
      .field("memory_stats", out.memory_stats)
      .optional("networks", out.networks)
      .field("blkio_stats", out.blkio_stats)
      .field("pids_stats", out.pids_stats)
      .finish();
}

}  // namespace moxtrellan::collector::docker
