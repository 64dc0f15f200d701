#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "collector/mysql/query_result.hpp"

namespace moxtrellan::collector::mysql {

// Name -> value text, from rows whose first column is the name and second the value.
// Rows lacking either column or holding NULL in one are skipped; a repeated name
// replaces the earlier value.
using StatusMap = std::map<std::string, std::string, std::less<>>;
StatusMap status_map_from_rows(const QueryResult& result);

// The value under `name` as a decimal unsigned 64-bit integer (an optional "+", then
// digits only); 0 when absent or not such a number.
std::uint64_t mysql_status_u64(const StatusMap& map, std::string_view name);

// What the first row of a replication status statement says.
struct ReplicationState {
  bool is_replica = false;
  std::optional<std::int64_t> seconds_behind_master;
  std::optional<bool> slave_io_running;
  std::optional<bool> slave_sql_running;

  bool operator==(const ReplicationState&) const = default;
};
// A replica when the result has a row; the three fields come from its first row, each
// from its older column name or, when the row has no such column, from the newer one
// (MySQL 8: Replica_IO_Running, Replica_SQL_Running, Seconds_Behind_Source).
ReplicationState replication_from_result(const QueryResult& result);

struct MysqlMetrics {
  std::uint64_t connections = 0;
  std::uint64_t threads_connected = 0;
  std::uint64_t threads_running = 0;
  std::uint64_t max_connections = 0;
  std::uint64_t queries = 0;
  std::uint64_t questions = 0;
  std::uint64_t slow_queries = 0;
  std::uint64_t com_select = 0;
  std::uint64_t com_insert = 0;
  std::uint64_t com_update = 0;
  std::uint64_t com_delete = 0;
  std::uint64_t innodb_buffer_pool_pages_total = 0;
  std::uint64_t innodb_buffer_pool_pages_free = 0;
  std::uint64_t innodb_buffer_pool_read_requests = 0;
  std::uint64_t innodb_buffer_pool_reads = 0;
  std::uint64_t innodb_row_lock_waits = 0;
  std::uint64_t innodb_row_lock_time_ms = 0;
  ReplicationState replication;
  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t uptime = 0;
};

MysqlMetrics metrics_from_maps(const StatusMap& status, const StatusMap& variables, ReplicationState replication);

// The object sent for one cycle; the three replication fields are null when unknown.
nlohmann::json to_json(const MysqlMetrics& metrics);

// One cycle's statements on one connection: the global status, the connection limit, then
// the replication state (a server where both replication statements fail is no replica).
// A failure of the first two statements ends the cycle with the client's text.
tl::expected<MysqlMetrics, std::string> query_metrics(const QueryRunner& run);

}  // namespace moxtrellan::collector::mysql
