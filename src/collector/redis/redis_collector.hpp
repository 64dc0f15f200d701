#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/redis/connection.hpp"
#include "collector/redis/settings.hpp"
#include "collector/redis/transport.hpp"
#include "collector/traits.hpp"

namespace moxtrellan::collector::redis {

// One Redis server, read through INFO over a single connection. A connection found ended
// before a command goes out (the server let it go while idle) is replaced at once, and the
// command goes out on the new one. A connection that broke otherwise (a transport failure
// under way, a command that timed out, a reply out of step) is dropped, and its command
// fails; the next cycle or health check opens a new one with the same settings. Once
// `stop` is requested no command is sent (nor a connection opened): a collection or
// health check under way ends as abandoned after the command it is waiting for.
class RedisCollector final : public Collector {
 public:
  // Connects, authenticates and selects the database; CollectorError::init on failure.
  static Result<std::unique_ptr<RedisCollector>> create(RedisConfig config, const TransportOptions& options = {},
                                                        std::stop_token stop = {});
  // Around a connection already opened for `config` with `options`.
  RedisCollector(RedisConfig config, TransportOptions options, RedisConnection connection, std::stop_token stop = {});

  CollectorMetadata metadata() const override;
  // "INFO failed: {}" when the server cannot be asked; "Redis connection failed: {}"
  // when a broken connection cannot be opened again.
  Result<nlohmann::json> collect() override;
  // PING: healthy on any reply, else "PING failed: {}" (or the connection failure).
  HealthStatus health_check() override;
  // Logs only; the connection closes with the collector.
  Result<void> shutdown() override;

 private:
  // Sends one command without arguments, first opening a new connection when the last one
  // broke or is found ended. The error is complete: "Redis connection failed: {}" or
  // "{name} failed: {}"; once the stop is requested nothing is sent and it is
  // support::kAbandonedText.
  tl::expected<std::string, std::string> command(const std::string& name);

  RedisConfig config_;
  TransportOptions options_;
  std::stop_token stop_;
  std::mutex mutex_;  // one command at a time on the connection
  std::optional<RedisConnection> connection_;  // none once it broke
};

class RedisCollectorFactory final : public CollectorFactory {
 public:
  explicit RedisCollectorFactory(TransportOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "redis"; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings, const std::stop_token& stop) const override;

 private:
  TransportOptions options_;
};

}  // namespace moxtrellan::collector::redis
