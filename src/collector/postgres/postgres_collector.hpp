#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/postgres/connection.hpp"
#include "collector/postgres/metrics.hpp"
#include "collector/postgres/settings.hpp"
#include "collector/traits.hpp"

namespace moxtrellan::collector::postgres {

// One PostgreSQL server and database, over one connection at a time. A connection that
// ended (closed by the server, a failed network, a query past its time limit) is
// reported once and replaced with a new one with the same settings: at once when it is
// found ended before the first query of a collection or health check (the server let the
// idle session go), else by the next cycle or health check, the query that met the end
// having failed its own.
// Once `stop` is requested no query starts and no connection opens: a collection or
// health check under way ends as abandoned after the query it is waiting for.
class PostgresCollector final : public Collector {
 public:
  // Connects once. Failure: an initialization error "PostgreSQL connection failed: {}".
  static Result<std::unique_ptr<PostgresCollector>> create(PostgresConfig config, const ConnectionLimits& limits = {},
                                                           std::stop_token stop = {});

  CollectorMetadata metadata() const override;
  // A failure of one of the three main queries (or a time-out) is the client's error
  // text alone; "PostgreSQL connection failed: {}" when a new connection cannot be made.
  Result<nlohmann::json> collect() override;
  // "Query failed: {}" when "SELECT 1" fails.
  HealthStatus health_check() override;
  // Leaves the connection open; it ends with the process.
  Result<void> shutdown() override;

 private:
  struct Key {};  // construction goes through create()

 public:
  PostgresCollector(Key, PostgresConfig config, ConnectionLimits limits, std::stop_token stop,
                    PostgresConnection connection)
      : config_(std::move(config)), limits_(limits), stop_(std::move(stop)), connection_(std::move(connection)) {}

 private:
  // The connection to use now: the one held, or a new one when it is found ended (one
  // attempt). The mutex is held by the caller.
  tl::expected<PostgresConnection*, std::string> usable_connection();
  // The figures of one cycle; the mutex is held by the caller.
  tl::expected<PostgresMetrics, std::string> read_metrics(PostgresConnection& connection);
  // Logs the end of the connection once, when it has ended.
  void report_end();

  PostgresConfig config_;
  ConnectionLimits limits_;
  std::stop_token stop_;
  std::mutex mutex_;  // one operation on the connection at a time
  std::optional<PostgresConnection> connection_;
  bool end_reported_ = false;
};

class PostgresCollectorFactory final : public CollectorFactory {
 public:
  std::string_view name() const override { return "postgres"; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings, const std::stop_token& stop) const override;
};

}  // namespace moxtrellan::collector::postgres
