#include "collector/redis/redis_collector.hpp"

#include <fmt/format.h>

#include "collector/redis/info.hpp"
#include "logging.hpp"

namespace moxtrellan::collector::redis {

RedisCollector::RedisCollector(RedisConfig config, RedisConnection connection)
    : config_(std::move(config)), connection_(std::move(connection)) {}

Result<std::unique_ptr<RedisCollector>> RedisCollector::open(RedisConfig config, const TransportOptions& options) {
  const ConnectionTarget target = connection_target(config);
  if (target.host.empty()) return tl::unexpected(CollectorError::init("Redis client init failed: empty host"));
  auto connection = RedisConnection::open(target, options);
  if (!connection) {
    return tl::unexpected(CollectorError::init(fmt::format("Redis connection failed: {}", connection.error())));
  }
  log_debug(targets::redis, "Connected to Redis at {}:{}", config.host, config.port);
  return std::make_unique<RedisCollector>(std::move(config), std::move(*connection));
}

CollectorMetadata RedisCollector::metadata() const { return {"redis", "Redis", "0.1.131"}; }

Result<nlohmann::json> RedisCollector::collect() {
  InfoMap info;
  {
    const std::lock_guard lock(mutex_);
    auto text = connection_.command_text({"INFO"});
    if (!text) return tl::unexpected(CollectorError::collection(fmt::format("INFO failed: {}", text.error())));
    info = parse_info(*text);
  }
  return to_json(metrics_from_info(info));
}

HealthStatus RedisCollector::health_check() {
  const std::lock_guard lock(mutex_);
  if (auto reply = connection_.command_text({"PING"}); !reply) {
    return HealthStatus::unhealthy(fmt::format("PING failed: {}", reply.error()));
  }
  return HealthStatus::healthy();
}

Result<void> RedisCollector::shutdown() {
  log_debug(targets::redis, "Redis collector shutting down");
  return {};
}

Result<std::unique_ptr<Collector>> RedisCollectorFactory::create(const nlohmann::json& settings) const {
  auto config = redis_config_from_settings(settings);
  if (!config) return tl::unexpected(CollectorError::config(fmt::format("Invalid Redis config: {}", config.error())));
  auto collector = RedisCollector::open(std::move(*config), options_);
  if (!collector) return tl::unexpected(std::move(collector.error()));
  return std::unique_ptr<Collector>(std::move(*collector));
}

std::shared_ptr<CollectorFactory> make_redis_factory() { return std::make_shared<RedisCollectorFactory>(); }

}  // namespace moxtrellan::collector::redis
