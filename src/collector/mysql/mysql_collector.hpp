#pragma once
#include <memory>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "collector/mysql/connection.hpp"
#include "collector/mysql/settings.hpp"
#include "collector/traits.hpp"

namespace moxtrellan::collector::mysql {

// A MySQL (or compatible) server: global status counters, the connection limit and the
// replication state, read over one kept connection. Once `stop` is requested no statement
// starts and no connection is opened: a collection or health check under way ends as
// abandoned after the one it is waiting for (the pool's ping included).
class MysqlCollector final : public Collector {
 public:
  // Connects and runs "SELECT 1" once; an init error names the step that failed.
  static Result<std::unique_ptr<MysqlCollector>> create(MysqlConfig config, std::stop_token stop = {});
  // Over a pool whose connection has already answered.
  explicit MysqlCollector(MysqlPool pool, std::stop_token stop = {}) : pool_(std::move(pool)), stop_(std::move(stop)) {}

  CollectorMetadata metadata() const override;
  // A failure is the client's error text alone.
  Result<nlohmann::json> collect() override;
  HealthStatus health_check() override;
  Result<void> shutdown() override;

 private:
  MysqlPool pool_;
  std::stop_token stop_;
};

class MysqlCollectorFactory final : public CollectorFactory {
 public:
  std::string_view name() const override { return "mysql"; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings, const std::stop_token& stop) const override;
};

}  // namespace moxtrellan::collector::mysql
