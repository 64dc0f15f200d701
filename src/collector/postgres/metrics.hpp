#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "collector/postgres/connection.hpp"

namespace moxtrellan::collector::postgres {

// The query texts, sent exactly as written.
extern const std::string show_max_connections_sql;
extern const std::string database_stats_sql;
extern const std::string uptime_sql;
extern const std::string recovery_sql;
extern const std::string replay_lag_sql;

// One cycle's figures.
struct PostgresMetrics {
  std::int32_t numbackends = 0;
  std::int64_t max_connections = 0;
  std::int64_t xact_commit = 0;
  std::int64_t xact_rollback = 0;
  std::int64_t blks_read = 0;
  std::int64_t blks_hit = 0;
  std::int64_t tup_returned = 0;
  std::int64_t tup_fetched = 0;
  std::int64_t tup_inserted = 0;
  std::int64_t tup_updated = 0;
  std::int64_t tup_deleted = 0;
  double cache_hit_ratio = 0.0;
  std::int64_t deadlocks = 0;
  std::int64_t conflicts = 0;
  std::int64_t temp_files = 0;
  std::int64_t temp_bytes = 0;
  bool is_replica = false;
  std::optional<std::int64_t> replay_lag_bytes;
  std::optional<double> replay_lag_seconds;
  std::int64_t database_size_bytes = 0;
  std::int64_t uptime_seconds = 0;
};

// The figures as a JSON object; absent lags (and a lag in seconds that is not finite)
// are null.
nlohmann::json to_json(const PostgresMetrics& metrics);

// The text of "SHOW max_connections" as a signed decimal integer (an optional sign and
// digits, nothing else); 100 when it is anything else.
std::int64_t parse_max_connections(std::string_view text);

// Percentage of block reads served from the cache; 100.0 when nothing was read.
double cache_hit_ratio(std::int64_t blks_read, std::int64_t blks_hit);

// Whether the server is a replica in recovery, and its replay lag.
struct ReplicationState {
  bool is_replica = false;
  std::optional<std::int64_t> replay_lag_bytes;
  std::optional<double> replay_lag_seconds;
};

// Never fails: a failed recovery query means "not a replica"; a failed lag query, or a
// lag column that is NULL, missing, out of range or of another type than int8/float8 or
// numeric, leaves that lag absent.
ReplicationState read_replication_state(PostgresConnection& connection,
                                        const std::string& recovery_query = recovery_sql,
                                        const std::string& lag_query = replay_lag_sql);

}  // namespace moxtrellan::collector::postgres
