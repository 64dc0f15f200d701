/*
 * Collects PostgreSQL figures over one long-lived connection that the collector reopens as needed.
 * collect and health_check each take mutex_, check the stop token, get a connection through
 * usable_connection and run their queries on it. read_metrics sends the max_connections, database
 * stats, uptime and replication queries in that order. Failures go through report_end, which logs
 * a connection's end once, and a stop request turns failures into abandoned results. The factory
 * builds the configuration from JSON settings and connects at creation.
 */
#include "collector/postgres/postgres_collector.hpp"

#include <fmt/format.h>

#include "collector/postgres/log_target.hpp"
#include "logging/logging.hpp"
#include "support/utf8.hpp"
#include "version.hpp"

namespace moxtrellan::collector::postgres {

Result<std::unique_ptr<PostgresCollector>> PostgresCollector::create(PostgresConfig config,
                                                                      const ConnectionLimits& limits,
                                                                      std::stop_token stop) {
  // Connecting here makes an unreachable server an init error rather than a failure of the first
  // collection.
  auto connection = PostgresConnection::open(config, limits, stop);
  if (!connection) {
    return tl::unexpected(CollectorError::init(fmt::format("PostgreSQL connection failed: {}", connection.error())));
  }
  log_debug(kLogTarget, "Connected to PostgreSQL at {}:{}", support::log_text(config.host), config.port);
  return std::make_unique<PostgresCollector>(Key{}, std::move(config), limits, std::move(stop),
                                             std::move(*connection));
}

CollectorMetadata PostgresCollector::metadata() const { return {"postgres", "PostgreSQL Database", std::string(kAgentVersion)}; }

void PostgresCollector::report_end() {
  // Logs only a connection that has ended, and only once for it; end_reported_ goes back to false
  // when a new connection replaces it.
  if (end_reported_ || !connection_ || !connection_->ended()) return;
  end_reported_ = true;
  log_error(kLogTarget, "PostgreSQL connection error: {}", connection_->last_error());
}

tl::expected<PostgresConnection*, std::string> PostgresCollector::usable_connection() {
  // A connection that the server let go while it was idle (its idle_session_timeout, a
  // restart) is replaced before the first query: nothing was sent on it.
  if (connection_ && !connection_->found_ended()) return &*connection_;
  // Logs why the old connection ended before it is dropped, since its last_error goes with it.
  report_end();
  connection_.reset();  // never two at a time
  auto opened = PostgresConnection::open(config_, limits_, stop_);
  // connection_ stays empty after a failed open, so the next call tries to open again and
  // report_end has nothing old to log.
  if (!opened) return tl::unexpected(fmt::format("PostgreSQL connection failed: {}", opened.error()));
  connection_.emplace(std::move(*opened));
  end_reported_ = false;
  return &*connection_;
}

tl::expected<PostgresMetrics, std::string> PostgresCollector::read_metrics(PostgresConnection& connection) {
  PostgresMetrics m;
  // Every error path logs the connection's end first, when a query has ended it.
  const auto fail = [this](std::string error) {
    report_end();
    return tl::unexpected(std::move(error));
  };

  auto show = connection.query_one(show_max_connections_sql);
  if (!show) return fail(std::move(show.error()));
  const auto max_text = show->get_text();
  if (!max_text) return fail(max_text.error());
  m.max_connections = parse_max_connections(*max_text);

  auto stats = connection.query_one(database_stats_sql);
  if (!stats) return fail(std::move(stats.error()));
  const auto numbackends = stats->get_int4("numbackends");
  if (!numbackends) return fail(numbackends.error());
  const auto blks_read = stats->get_int8("blks_read");
  if (!blks_read) return fail(blks_read.error());
  const auto blks_hit = stats->get_int8("blks_hit");
  if (!blks_hit) return fail(blks_hit.error());
  m.numbackends = *numbackends;
  m.blks_read = *blks_read;
  m.blks_hit = *blks_hit;
  // Computed from the same row as the counters, so the ratio matches the reported blks_read and
  // blks_hit.
  m.cache_hit_ratio = cache_hit_ratio(m.blks_read, m.blks_hit);

  auto uptime_row = connection.query_one(uptime_sql);
  if (!uptime_row) return fail(std::move(uptime_row.error()));
  const auto uptime = uptime_row->get_int8("uptime");
  if (!uptime) return fail(uptime.error());
  m.uptime_seconds = *uptime;

  const auto replication = read_replication_state(connection);
  // A server that could not say whether it is a replica (too slow, or the connection ended
  // meanwhile) is not reported as a primary.
  if (connection.ended()) return fail(connection.last_error());
  m.is_replica = replication.is_replica;
  m.replay_lag_bytes = replication.replay_lag_bytes;
  m.replay_lag_seconds = replication.replay_lag_seconds;

  // Read after the replication queries from the stats row kept from earlier; a missing or non-int8
  // column fails the whole cycle.
  const std::pair<const char*, std::int64_t*> rest[] = {
      {"xact_commit", &m.xact_commit},   {"xact_rollback", &m.xact_rollback}, {"tup_returned", &m.tup_returned},
      {"tup_fetched", &m.tup_fetched},   {"tup_inserted", &m.tup_inserted},   {"tup_updated", &m.tup_updated},
      {"tup_deleted", &m.tup_deleted},   {"deadlocks", &m.deadlocks},         {"conflicts", &m.conflicts},
      {"temp_files", &m.temp_files},     {"temp_bytes", &m.temp_bytes},       {"db_size", &m.database_size_bytes},
  };
  for (const auto& [column, target] : rest) {
    const auto value = stats->get_int8(column);
    if (!value) return fail(value.error());
    *target = *value;
  }
  return m;
}

Result<nlohmann::json> PostgresCollector::collect() {
  tl::expected<PostgresMetrics, std::string> metrics;
  {
    // Held only while the connection is in use; the stop check after the block and to_json run
    // unlocked.
    const std::lock_guard lock(mutex_);
    // A stop already requested sends nothing and does not reopen a connection.
    if (stop_.stop_requested()) return tl::unexpected(collection_abandoned());
    auto connection = usable_connection();
    if (!connection) return tl::unexpected(CollectorError::collection(std::move(connection.error())));
    metrics = read_metrics(**connection);
  }
  // A query the stop kept from starting leaves the figures wanting (the replication state
  // reads as "no replica").
  if (stop_.stop_requested()) return tl::unexpected(collection_abandoned());
  if (!metrics) return tl::unexpected(CollectorError::collection(std::move(metrics.error())));
  return to_json(*metrics);
}

HealthStatus PostgresCollector::health_check() {
  const std::lock_guard lock(mutex_);
  if (stop_.stop_requested()) return health_check_abandoned();
  auto connection = usable_connection();
  if (!connection) return HealthStatus::unhealthy(std::move(connection.error()));
  // The query goes over the collector's own connection, so a failure here can end it and make the
  // next call reopen.
  const auto row = (*connection)->query_one("SELECT 1");
  // Under a stop, query_one fails without sending, and that counts as an abandoned check, not an
  // unhealthy server.
  if (!row && stop_.stop_requested()) return health_check_abandoned();
  if (!row) {
    report_end();
    return HealthStatus::unhealthy(fmt::format("Query failed: {}", row.error()));
  }
  return HealthStatus::healthy();
}

Result<void> PostgresCollector::shutdown() {
  // Only logs; the connection is left to the collector's own destruction.
  log_debug(kLogTarget, "PostgreSQL collector shutting down");
  return {};
}

Result<std::unique_ptr<Collector>> PostgresCollectorFactory::create(const nlohmann::json& settings,
                                                                    const std::stop_token& stop) const {
  auto config = postgres_config_from_settings(settings);
  // A settings error is passed on unchanged.
  if (!config) return tl::unexpected(std::move(config.error()));
  // Default limits: a 10 s connect timeout and 30000 ms per query.
  return PostgresCollector::create(std::move(*config), {}, stop);
}

}  // namespace moxtrellan::collector::postgres
