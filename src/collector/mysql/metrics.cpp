#include "collector/mysql/metrics.hpp"

#include "support/text.hpp"

namespace moxtrellan::collector::mysql {

namespace {

// The cell at `index` of `row`, when the row has it and it is not NULL.
const std::string* cell_text(const std::vector<Cell>& row, std::optional<std::size_t> index) {
  if (!index || *index >= row.size() || !row[*index]) return nullptr;
  return &*row[*index];
}

}  // namespace

StatusMap status_map_from_rows(const QueryResult& result) {
  StatusMap map;
  for (const auto& row : result.rows) {
    const std::string* name = cell_text(row, 0);
    const std::string* value = cell_text(row, 1);
    if (name == nullptr || value == nullptr) continue;
    map.insert_or_assign(*name, *value);
  }
  return map;
}

std::uint64_t mysql_status_u64(const StatusMap& map, std::string_view name) {
  auto it = map.find(name);
  if (it == map.end()) return 0;
  return support::parse_u64(it->second).value_or(0);
}

ReplicationState replication_from_result(const QueryResult& result) {
  ReplicationState state;
  if (result.rows.empty()) return state;
  const auto& row = result.rows.front();
  state.is_replica = true;
  // MySQL 8.0.22 and later name the columns anew; the older name wins when both are there.
  const auto column = [&result](std::string_view name, std::string_view newer_name) {
    const auto index = result.column_index(name);
    return index ? index : result.column_index(newer_name);
  };
  if (const auto* lag = cell_text(row, column("Seconds_Behind_Master", "Seconds_Behind_Source"))) {
    state.seconds_behind_master = support::parse_i64(*lag);
  }
  if (const auto* io = cell_text(row, column("Slave_IO_Running", "Replica_IO_Running"))) {
    state.slave_io_running = *io == "Yes";
  }
  if (const auto* sql = cell_text(row, column("Slave_SQL_Running", "Replica_SQL_Running"))) {
    state.slave_sql_running = *sql == "Yes";
  }
  return state;
}

MysqlMetrics metrics_from_maps(const StatusMap& status, const StatusMap& variables, ReplicationState replication) {
  auto s = [&](std::string_view name) { return mysql_status_u64(status, name); };
  MysqlMetrics m;
  m.connections = s("Connections");
  m.threads_connected = s("Threads_connected");
  m.threads_running = s("Threads_running");
  m.max_connections = mysql_status_u64(variables, "max_connections");
  m.queries = s("Queries");
  m.questions = s("Questions");
  m.slow_queries = s("Slow_queries");
  m.com_select = s("Com_select");
  m.com_insert = s("Com_insert");
  m.com_update = s("Com_update");
  m.com_delete = s("Com_delete");
  m.innodb_buffer_pool_pages_total = s("Innodb_buffer_pool_pages_total");
  m.innodb_buffer_pool_pages_free = s("Innodb_buffer_pool_pages_free");
  m.innodb_buffer_pool_read_requests = s("Innodb_buffer_pool_read_requests");
  m.innodb_buffer_pool_reads = s("Innodb_buffer_pool_reads");
  m.innodb_row_lock_waits = s("Innodb_row_lock_waits");
  m.innodb_row_lock_time_ms = s("Innodb_row_lock_time");
  m.replication = replication;
  m.bytes_received = s("Bytes_received");
  m.bytes_sent = s("Bytes_sent");
  m.uptime = s("Uptime");
  return m;
}

nlohmann::json to_json(const MysqlMetrics& m) {
  auto optional = [](const auto& value) -> nlohmann::json {
    if (!value) return nullptr;
    return *value;
  };
  return nlohmann::json{
      {"bytes_received", m.bytes_received},
      {"bytes_sent", m.bytes_sent},
      {"com_delete", m.com_delete},
      {"com_insert", m.com_insert},
      {"com_select", m.com_select},
      {"com_update", m.com_update},
      {"connections", m.connections},
      {"innodb_buffer_pool_pages_free", m.innodb_buffer_pool_pages_free},
      {"innodb_buffer_pool_pages_total", m.innodb_buffer_pool_pages_total},
      {"innodb_buffer_pool_read_requests", m.innodb_buffer_pool_read_requests},
      {"innodb_buffer_pool_reads", m.innodb_buffer_pool_reads},
      {"innodb_row_lock_time_ms", m.innodb_row_lock_time_ms},
      {"innodb_row_lock_waits", m.innodb_row_lock_waits},
      {"is_replica", m.replication.is_replica},
      {"max_connections", m.max_connections},
      {"queries", m.queries},
      {"questions", m.questions},
      {"seconds_behind_master", optional(m.replication.seconds_behind_master)},
      {"slave_io_running", optional(m.replication.slave_io_running)},
      {"slave_sql_running", optional(m.replication.slave_sql_running)},
      {"slow_queries", m.slow_queries},
      {"threads_connected", m.threads_connected},
      {"threads_running", m.threads_running},
      {"uptime", m.uptime},
  };
}

tl::expected<MysqlMetrics, std::string> query_metrics(const QueryRunner& run) {
  auto status = run("SHOW GLOBAL STATUS");
  if (!status) return tl::unexpected(std::move(status.error()));
  auto variables = run("SHOW GLOBAL VARIABLES WHERE Variable_name = 'max_connections'");
  if (!variables) return tl::unexpected(std::move(variables.error()));

  // Newer servers know only the first statement, older ones only the second; an account
  // without the privilege for either simply reads as no replica.
  ReplicationState replication;
  auto replica = run("SHOW REPLICA STATUS");
  if (!replica) replica = run("SHOW SLAVE STATUS");
  if (replica) replication = replication_from_result(*replica);

  return metrics_from_maps(status_map_from_rows(*status), status_map_from_rows(*variables), replication);
}

}  // namespace moxtrellan::collector::mysql
