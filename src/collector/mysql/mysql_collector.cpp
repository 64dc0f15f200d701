#include "collector/mysql/mysql_collector.hpp"

#include <fmt/format.h>

#include "collector/mysql/log_target.hpp"
#include "collector/mysql/metrics.hpp"
#include "logging/logging.hpp"
#include "version.hpp"

namespace moxtrellan::collector::mysql {

namespace {

QueryRunner runner_for(MysqlConnection& connection) {
  return [&connection](std::string_view sql) { return connection.query(sql); };
}

}  // namespace

Result<std::unique_ptr<MysqlCollector>> MysqlCollector::create(MysqlConfig config) {
  MysqlPool pool(std::move(config));
  auto connection = pool.take();
  if (!connection) {
    return tl::unexpected(CollectorError::init(fmt::format("MySQL connection failed: {}", connection.error())));
  }
  if (auto ping = (*connection)->query("SELECT 1"); !ping) {
    return tl::unexpected(CollectorError::init(fmt::format("MySQL ping failed: {}", ping.error())));
  }
  log_debug(kLogTarget, "Connected to MySQL at {}:{}", pool.config().host, pool.config().port);
  return std::make_unique<MysqlCollector>(std::move(pool));
}

CollectorMetadata MysqlCollector::metadata() const { return {"mysql", "MySQL Database", std::string(kAgentVersion)}; }

Result<nlohmann::json> MysqlCollector::collect() {
  auto connection = pool_.take();
  if (!connection) return tl::unexpected(CollectorError::collection(std::move(connection.error())));
  auto metrics = query_metrics(runner_for(**connection));
  if (!metrics) return tl::unexpected(CollectorError::collection(std::move(metrics.error())));
  return to_json(*metrics);
}

HealthStatus MysqlCollector::health_check() {
  auto connection = pool_.take();
  if (!connection) return HealthStatus::unhealthy(fmt::format("Connection failed: {}", connection.error()));
  if (auto ping = (*connection)->query("SELECT 1"); !ping) {
    return HealthStatus::unhealthy(fmt::format("Query failed: {}", ping.error()));
  }
  return HealthStatus::healthy();
}

Result<void> MysqlCollector::shutdown() {
  log_debug(kLogTarget, "MySQL collector shutting down");
  pool_.disconnect();
  return {};
}

Result<std::unique_ptr<Collector>> MysqlCollectorFactory::create(const nlohmann::json& settings,
                                                                 const std::stop_token& /*stop*/) const {
  auto config = mysql_config_from_settings(settings);
  if (!config) return tl::unexpected(std::move(config.error()));
  return MysqlCollector::create(std::move(*config));
}

}  // namespace moxtrellan::collector::mysql
