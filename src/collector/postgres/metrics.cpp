/*
 * Holds the query texts for one collection cycle and the pure helpers that turn their answers into
 * figures: the JSON form of a cycle, the parsed max_connections setting, the cache hit percentage
 * and the replication state. read_replication_state is the only part that talks to the server. It
 * sends the recovery query first, and the lag query only when the server says it is in recovery.
 * The stats query is limited to current_database(), so its one row belongs to the connected
 * database.
 */
#include "collector/postgres/metrics.hpp"

#include <cmath>

#include "support/text.hpp"

namespace moxtrellan::collector::postgres {

// Its answer comes back as text, read with get_text and then parse_max_connections.
const std::string show_max_connections_sql = "SHOW max_connections";

const std::string database_stats_sql =
    "SELECT\n"
    "                    numbackends,\n"
    "                    xact_commit,\n"
    "                    xact_rollback,\n"
    "                    blks_read,\n"
    "                    blks_hit,\n"
    "                    tup_returned,\n"
    "                    tup_fetched,\n"
    "                    tup_inserted,\n"
    "                    tup_updated,\n"
    "                    tup_deleted,\n"
    "                    conflicts,\n"
    "                    temp_files,\n"
    "                    temp_bytes,\n"
    "                    deadlocks,\n"
    "                    pg_database_size(datname) as db_size\n"
    "                FROM pg_stat_database\n"
    "                WHERE datname = current_database()";

const std::string uptime_sql =
    "SELECT EXTRACT(EPOCH FROM (now() - pg_postmaster_start_time()))::bigint as uptime";

const std::string recovery_sql = "SELECT pg_is_in_recovery() as is_replica";

const std::string replay_lag_sql =
    "SELECT\n"
    "                            pg_wal_lsn_diff(pg_last_wal_receive_lsn(), pg_last_wal_replay_lsn()) as lag_bytes,\n"
    "                            EXTRACT(EPOCH FROM (now() - pg_last_xact_replay_timestamp())) as lag_seconds";

nlohmann::json to_json(const PostgresMetrics& m) {
  using nlohmann::json;
  json out = json::object();
  // Widened so that every integer figure in the object has the same 64-bit type.
  out["numbackends"] = static_cast<std::int64_t>(m.numbackends);
  out["max_connections"] = m.max_connections;
  out["xact_commit"] = m.xact_commit;
  out["xact_rollback"] = m.xact_rollback;
  out["blks_read"] = m.blks_read;
  out["blks_hit"] = m.blks_hit;
  out["tup_returned"] = m.tup_returned;
  out["tup_fetched"] = m.tup_fetched;
  out["tup_inserted"] = m.tup_inserted;
  out["tup_updated"] = m.tup_updated;
  out["tup_deleted"] = m.tup_deleted;
  // A NaN or infinite ratio cannot be written as a JSON number, so it becomes null.
  out["cache_hit_ratio"] = std::isfinite(m.cache_hit_ratio) ? json(m.cache_hit_ratio) : json(nullptr);
  out["deadlocks"] = m.deadlocks;
  out["conflicts"] = m.conflicts;
  out["temp_files"] = m.temp_files;
  out["temp_bytes"] = m.temp_bytes;
  out["is_replica"] = m.is_replica;
  out["replay_lag_bytes"] = m.replay_lag_bytes ? json(*m.replay_lag_bytes) : json(nullptr);
  out["replay_lag_seconds"] =
      m.replay_lag_seconds && std::isfinite(*m.replay_lag_seconds) ? json(*m.replay_lag_seconds) : json(nullptr);
  out["database_size_bytes"] = m.database_size_bytes;
  out["uptime_seconds"] = m.uptime_seconds;
  return out;
}

std::int64_t parse_max_connections(std::string_view text) {
  constexpr std::int64_t kFallback = 100;
  // Any text parse_i64 does not accept yields kFallback: "200" gives 200, while "" or "2e2" gives
  // 100.
  return support::parse_i64(text).value_or(kFallback);
}

double cache_hit_ratio(std::int64_t blks_read, std::int64_t blks_hit) {
  std::int64_t total = 0;
  // Counters this large cannot occur; should they, the sum is taken in floating point
  // rather than overflowing.
  if (__builtin_add_overflow(blks_read, blks_hit, &total)) {
    return static_cast<double>(blks_hit) / (static_cast<double>(blks_read) + static_cast<double>(blks_hit)) * 100.0;
  }
  // A zero total (nothing read yet), or a negative one, is reported as 100.0 instead of being
  // divided by.
  if (total <= 0) return 100.0;
  // Example: 20 blocks read and 80 hit give 80 / 100 × 100 = 80.0.
  return static_cast<double>(blks_hit) / static_cast<double>(total) * 100.0;
}

ReplicationState read_replication_state(PostgresConnection& connection, const std::string& recovery_query,
                                        const std::string& lag_query) {
  ReplicationState state;
  const auto recovery = connection.query_one(recovery_query);
  // A failed query, or an is_replica that is not a true bool, leaves is_replica false and sends
  // nothing more.
  if (!recovery) return state;
  const auto in_recovery = recovery->get_bool("is_replica");
  if (!in_recovery || !*in_recovery) return state;
  state.is_replica = true;
  // Sent only to a server in recovery, so a primary costs one query per cycle here.
  const auto lag = connection.query_one(lag_query);
  if (!lag) return state;
  // pg_wal_lsn_diff gives numeric, and so does EXTRACT since version 14.
  if (const auto bytes = lag->get_int8_or_numeric("lag_bytes")) state.replay_lag_bytes = *bytes;
  // Each lag is kept or dropped on its own, so a lag_seconds that cannot be read still leaves
  // lag_bytes set.
  if (const auto seconds = lag->get_float8_or_numeric("lag_seconds")) state.replay_lag_seconds = *seconds;
  return state;
}

}  // namespace moxtrellan::collector::postgres
