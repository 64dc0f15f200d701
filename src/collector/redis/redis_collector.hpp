#pragma once
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "collector/redis/connection.hpp"
#include "collector/redis/settings.hpp"
#include "collector/redis/transport.hpp"
#include "collector/traits.hpp"

namespace moxtrellan::collector::redis {

// One Redis server, read through INFO over a single connection opened at creation and
// kept for the collector's life (it is not opened again when it breaks).
class RedisCollector final : public Collector {
 public:
  // Connects, authenticates and selects the database; CollectorError::init on failure.
  static Result<std::unique_ptr<RedisCollector>> open(RedisConfig config, const TransportOptions& options = {});
  // Around a connection already opened for `config`.
  RedisCollector(RedisConfig config, RedisConnection connection);

  CollectorMetadata metadata() const override;
  // "INFO failed: {}" when the server cannot be asked.
  Result<nlohmann::json> collect() override;
  // PING: healthy on any reply, else "PING failed: {}".
  HealthStatus health_check() override;
  // Logs only; the connection closes with the collector.
  Result<void> shutdown() override;

 private:
  RedisConfig config_;
  std::mutex mutex_;  // one command at a time on the connection
  RedisConnection connection_;
};

class RedisCollectorFactory final : public CollectorFactory {
 public:
  explicit RedisCollectorFactory(TransportOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "redis"; }
  // "Invalid Redis config: {}" when the settings do not fit; the collector's own error
  // when it cannot connect.
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings) const override;

 private:
  TransportOptions options_;
};

std::shared_ptr<CollectorFactory> make_redis_factory();

}  // namespace moxtrellan::collector::redis
