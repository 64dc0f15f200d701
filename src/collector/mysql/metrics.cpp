/*
 * Turns the text rows of a MySQL server's status statements into one MysqlMetrics record and its
 * JSON object. query_metrics runs the statements through a QueryRunner, status_map_from_rows folds
 * name and value rows into maps, replication_from_result reads the replica row, and
 * metrics_from_maps fills the counters. The kStatusFields table is walked both when filling and
 * when writing JSON, so each counter is read and written from one entry. A new counter needs a
 * member in MysqlMetrics and one row in the table.
 */
#include "collector/mysql/metrics.hpp"

#include "support/text.hpp"

namespace moxtrellan::collector::mysql {

namespace {

// The cell at `index` of `row`, when the row has it and it is not NULL.
const std::string* cell_text(const std::vector<Cell>& row, std::optional<std::size_t> index) {
  // A column that was not found, an index past the row's end and a NULL cell all give null, so
  // callers test a single pointer.
  if (!index || *index >= row.size() || !row[*index]) return nullptr;
  return &*row[*index];
}

// The counters of SHOW GLOBAL STATUS, each read as it stands into its member and written
// under its output key. The connection limit and the replication state are read by hand.
struct StatusField {
  // The key that to_json writes the counter under.
  const char* output;
  // The exact variable name looked up in the status map; the map compares bytes, so the case must
  // match the server's.
  const char* status;
  // A pointer to member, so one loop can fill every counter and another can write it out.
  std::uint64_t MysqlMetrics::*member;
};

// Output keys are the status names in lower case, except innodb_row_lock_time_ms, whose status
// name is Innodb_row_lock_time; max_connections is absent because it comes from the variables map.
constexpr StatusField kStatusFields[] = {
    {"connections", "Connections", &MysqlMetrics::connections},
    {"threads_connected", "Threads_connected", &MysqlMetrics::threads_connected},
    {"threads_running", "Threads_running", &MysqlMetrics::threads_running},
    {"queries", "Queries", &MysqlMetrics::queries},
    {"questions", "Questions", &MysqlMetrics::questions},
    {"slow_queries", "Slow_queries", &MysqlMetrics::slow_queries},
    {"com_select", "Com_select", &MysqlMetrics::com_select},
    {"com_insert", "Com_insert", &MysqlMetrics::com_insert},
    {"com_update", "Com_update", &MysqlMetrics::com_update},
    {"com_delete", "Com_delete", &MysqlMetrics::com_delete},
    {"innodb_buffer_pool_pages_total", "Innodb_buffer_pool_pages_total", &MysqlMetrics::innodb_buffer_pool_pages_total},
    {"innodb_buffer_pool_pages_free", "Innodb_buffer_pool_pages_free", &MysqlMetrics::innodb_buffer_pool_pages_free},
    {"innodb_buffer_pool_read_requests", "Innodb_buffer_pool_read_requests",
     &MysqlMetrics::innodb_buffer_pool_read_requests},
    {"innodb_buffer_pool_reads", "Innodb_buffer_pool_reads", &MysqlMetrics::innodb_buffer_pool_reads},
    {"innodb_row_lock_waits", "Innodb_row_lock_waits", &MysqlMetrics::innodb_row_lock_waits},
    {"innodb_row_lock_time_ms", "Innodb_row_lock_time", &MysqlMetrics::innodb_row_lock_time_ms},
    {"bytes_received", "Bytes_received", &MysqlMetrics::bytes_received},
    {"bytes_sent", "Bytes_sent", &MysqlMetrics::bytes_sent},
    {"uptime", "Uptime", &MysqlMetrics::uptime},
};

}  // namespace

StatusMap status_map_from_rows(const QueryResult& result) {
  StatusMap map;
  for (const auto& row : result.rows) {
    // Columns 0 and 1 are taken by position, not by name: a row {"Uptime", "3600"} gives
    // map["Uptime"] = "3600".
    const std::string* name = cell_text(row, 0);
    const std::string* value = cell_text(row, 1);
    if (name == nullptr || value == nullptr) continue;
    // insert_or_assign lets a later row with the same name replace the earlier value.
    map.insert_or_assign(*name, *value);
  }
  return map;
}

std::uint64_t mysql_status_u64(const StatusMap& map, std::string_view name) {
  auto it = map.find(name);
  if (it == map.end()) return 0;
  // Text that does not parse, such as "-5" or "abc", reads as 0 like a missing name, so a zero
  // counter cannot be told apart from an absent one.
  return support::parse_u64(it->second).value_or(0);
}

ReplicationState replication_from_result(const QueryResult& result) {
  ReplicationState state;
  // With no rows, every field keeps its default: is_replica false and the three optionals unset,
  // which to_json writes as nulls.
  if (result.rows.empty()) return state;
  const auto& row = result.rows.front();
  // Any row at all marks a replica, even when all its cells are NULL.
  state.is_replica = true;
  // MySQL 8.0.22 and later name the columns anew; the older name wins when both are there.
  const auto column = [&result](std::string_view name, std::string_view newer_name) {
    const auto index = result.column_index(name);
    return index ? index : result.column_index(newer_name);
  };
  // A NULL lag cell leaves seconds_behind_master unset rather than zero.
  if (const auto* lag = cell_text(row, column("Seconds_Behind_Master", "Seconds_Behind_Source"))) {
    state.seconds_behind_master = support::parse_i64(*lag);
  }
  if (const auto* io = cell_text(row, column("Slave_IO_Running", "Replica_IO_Running"))) {
    // Only the exact text "Yes" counts as running; "No" or any other text gives false.
    state.slave_io_running = *io == "Yes";
  }
  if (const auto* sql = cell_text(row, column("Slave_SQL_Running", "Replica_SQL_Running"))) {
    state.slave_sql_running = *sql == "Yes";
  }
  return state;
}

MysqlMetrics metrics_from_maps(const StatusMap& status, const StatusMap& variables, ReplicationState replication) {
  MysqlMetrics m;
  // Each status name is looked up on its own; any name the server lacks leaves its counter at 0.
  for (const auto& field : kStatusFields) m.*field.member = mysql_status_u64(status, field.status);
  // The variables statement returns rows like {"max_connections", "151"}, which reads as 151.
  m.max_connections = mysql_status_u64(variables, "max_connections");
  m.replication = replication;
  return m;
}

nlohmann::json to_json(const MysqlMetrics& m) {
  const auto optional = [](const auto& value) -> nlohmann::json {
    // An unset optional becomes JSON null, so "unknown" differs from false or 0.
    if (!value) return nullptr;
    return *value;
  };
  nlohmann::json out = nlohmann::json::object();
  for (const auto& field : kStatusFields) out[field.output] = m.*field.member;
  out["max_connections"] = m.max_connections;
  out["is_replica"] = m.replication.is_replica;
  out["seconds_behind_master"] = optional(m.replication.seconds_behind_master);
  out["slave_io_running"] = optional(m.replication.slave_io_running);
  out["slave_sql_running"] = optional(m.replication.slave_sql_running);
  return out;
}

tl::expected<MysqlMetrics, std::string> query_metrics(const QueryRunner& run) {
  auto status = run("SHOW GLOBAL STATUS");
  // The client's text is passed on unchanged, and the variables statement is then never run.
  if (!status) return tl::unexpected(std::move(status.error()));
  auto variables = run("SHOW GLOBAL VARIABLES WHERE Variable_name = 'max_connections'");
  if (!variables) return tl::unexpected(std::move(variables.error()));

  // Newer servers know only the first statement, older ones only the second; an account
  // without the privilege for either simply reads as no replica.
  ReplicationState replication;
  auto replica = run("SHOW REPLICA STATUS");
  // The older statement runs after any failure of the newer one, including a runner that refused
  // to start it; when both fail the state stays at its defaults.
  if (!replica) replica = run("SHOW SLAVE STATUS");
  if (replica) replication = replication_from_result(*replica);

  return metrics_from_maps(status_map_from_rows(*status), status_map_from_rows(*variables), replication);
}

}  // namespace moxtrellan::collector::mysql
