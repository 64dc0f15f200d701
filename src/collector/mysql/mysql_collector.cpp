/*
 * Drives the MySQL collector over one MysqlPool: create opens and tests a connection, collect and
 * health_check each take the pool's connection and run statements on it, and shutdown closes it.
 * The stop token is checked after each step that can block, so a stop that arrives during a step
 * turns its outcome into an abandoned result instead of that step's own error.
 */
#include "collector/mysql/mysql_collector.hpp"

#include <fmt/format.h>

#include "collector/mysql/log_target.hpp"
#include "collector/mysql/metrics.hpp"
#include "logging/logging.hpp"
#include "support/abandoned.hpp"
#include "support/utf8.hpp"
#include "version.hpp"

namespace moxtrellan::collector::mysql {

namespace {

// Starts no statement once `stop` is requested.
QueryRunner runner_for(MysqlConnection& connection, const std::stop_token& stop) {
  // The connection is captured by reference, so the runner is only usable while the pointer from
  // take stays valid; the stop token is copied.
  return [&connection, stop](std::string_view sql) -> tl::expected<QueryResult, std::string> {
    // Checked before every statement, so a stop between query_metrics' statements keeps the
    // remaining ones from starting.
    if (stop.stop_requested()) return support::abandoned();
    return connection.query(sql);
  };
}

}  // namespace

Result<std::unique_ptr<MysqlCollector>> MysqlCollector::create(MysqlConfig config, std::stop_token stop) {
  // The pool is built here and moved into the collector, so the connection tested below is the one
  // the first collect uses.
  MysqlPool pool(std::move(config));
  auto connection = pool.take(stop);
  if (!connection) {
    return tl::unexpected(CollectorError::init(fmt::format("MySQL connection failed: {}", connection.error())));
  }
  // A cheap statement proves the server answers before the collector is built.
  if (auto ping = (*connection)->query("SELECT 1"); !ping) {
    return tl::unexpected(CollectorError::init(fmt::format("MySQL ping failed: {}", ping.error())));
  }
  log_debug(kLogTarget, "Connected to MySQL at {}:{}", support::log_text(pool.config().host), pool.config().port);
  return std::make_unique<MysqlCollector>(std::move(pool), std::move(stop));
}

CollectorMetadata MysqlCollector::metadata() const { return {"mysql", "MySQL Database", std::string(kAgentVersion)}; }

Result<nlohmann::json> MysqlCollector::collect() {
  auto connection = pool_.take(stop_);
  // Checked before the take result, so a stop during the pool's ping or open is reported as
  // abandoned even when take failed.
  if (stop_.stop_requested()) return tl::unexpected(collection_abandoned());
  if (!connection) return tl::unexpected(CollectorError::collection(std::move(connection.error())));
  auto metrics = query_metrics(runner_for(**connection, stop_));
  // A statement the stop kept from starting leaves the figures wanting (the replication
  // state reads as "no replica").
  if (stop_.stop_requested()) return tl::unexpected(collection_abandoned());
  if (!metrics) return tl::unexpected(CollectorError::collection(std::move(metrics.error())));
  return to_json(*metrics);
}

HealthStatus MysqlCollector::health_check() {
  auto connection = pool_.take(stop_);
  // Same order as in collect: a stop wins over a failed take.
  if (stop_.stop_requested()) return health_check_abandoned();
  if (!connection) return HealthStatus::unhealthy(fmt::format("Connection failed: {}", connection.error()));
  if (auto ping = (*connection)->query("SELECT 1"); !ping) {
    return HealthStatus::unhealthy(fmt::format("Query failed: {}", ping.error()));
  }
  return HealthStatus::healthy();
}

Result<void> MysqlCollector::shutdown() {
  log_debug(kLogTarget, "MySQL collector shutting down");
  // Only the held connection is closed; a later take would open a new one.
  pool_.disconnect();
  return {};
}

Result<std::unique_ptr<Collector>> MysqlCollectorFactory::create(const nlohmann::json& settings,
                                                                 const std::stop_token& stop) const {
  auto config = mysql_config_from_settings(settings);
  if (!config) return tl::unexpected(std::move(config.error()));
  return MysqlCollector::create(std::move(*config), stop);
}

}  // namespace moxtrellan::collector::mysql
