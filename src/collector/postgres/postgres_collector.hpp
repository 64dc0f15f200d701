#pragma once
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/postgres/connection.hpp"
#include "collector/postgres/metrics.hpp"
#include "collector/postgres/settings.hpp"
#include "collector/traits.hpp"

namespace moxtrellan::collector::postgres {

// One PostgreSQL server and database, over one connection made at start and kept for
// the life of the process (there is no reconnection).
class PostgresCollector final : public Collector {
 public:
  // Connects once. Failure: an initialization error "PostgreSQL connection failed: {}".
  static Result<std::unique_ptr<PostgresCollector>> connect(PostgresConfig config);

  CollectorMetadata metadata() const override;
  // A failure of one of the three main queries is the client's error text alone.
  Result<nlohmann::json> collect() override;
  // "Query failed: {}" when "SELECT 1" fails.
  HealthStatus health_check() override;
  // Leaves the connection open; it ends with the process.
  Result<void> shutdown() override;

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  // Use connect().
  PostgresCollector(Token, PostgresConfig config, Connection connection)
      : config_(std::move(config)), connection_(std::move(connection)) {}

 private:
  // The figures of one cycle; the mutex is held by the caller.
  tl::expected<PostgresMetrics, std::string> read_metrics();
  // Reports the end of the connection once, the first time a query finds it gone.
  void note_failure(const std::string& error);

  PostgresConfig config_;
  std::mutex mutex_;  // one operation on the connection at a time
  Connection connection_;
  bool end_reported_ = false;
};

class PostgresCollectorFactory final : public CollectorFactory {
 public:
  std::string_view name() const override { return "postgres"; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings) const override;
};

std::shared_ptr<CollectorFactory> make_postgres_factory();

}  // namespace moxtrellan::collector::postgres
