/*
 * Runs the Redis collector: one connection is kept between calls, and a collection sends INFO
 * while a health check sends PING. command opens a new connection when none is held or when the
 * held one ended while idle. A mutex keeps collect and health_check from using the connection at
 * the same time. Once a stop is requested, failures come back as abandoned results instead of
 * ordinary errors.
 */
#include "collector/redis/redis_collector.hpp"

#include <fmt/format.h>

#include "collector/redis/info.hpp"
#include "collector/redis/log_target.hpp"
#include "logging/logging.hpp"
#include "support/abandoned.hpp"
#include "support/utf8.hpp"
#include "version.hpp"

namespace moxtrellan::collector::redis {

namespace {

tl::expected<RedisConnection, std::string> open_connection(const RedisConfig& config, const TransportOptions& options,
                                                           const std::stop_token& stop) {
  auto connection = RedisConnection::open(connection_target(config), options, stop);
  // Every open failure gets this prefix, both at creation and on a later reopen, so the log tells
  // it apart from a command failure.
  if (!connection) return tl::unexpected(fmt::format("Redis connection failed: {}", connection.error()));
  return connection;
}

}  // namespace

RedisCollector::RedisCollector(RedisConfig config, TransportOptions options, RedisConnection connection,
                               std::stop_token stop)
    : config_(std::move(config)),
      options_(std::move(options)),
      stop_(std::move(stop)),
      connection_(std::move(connection)) {}

Result<std::unique_ptr<RedisCollector>> RedisCollector::create(RedisConfig config, const TransportOptions& options,
                                                               std::stop_token stop) {
  // An empty host is refused before any connection is tried.
  if (config.host.empty()) return tl::unexpected(CollectorError::init("Redis client init failed: empty host"));
  // The first connection is opened here, so an unreachable server or wrong credentials fail the
  // collector's creation rather than its first collection.
  auto connection = open_connection(config, options, stop);
  if (!connection) return tl::unexpected(CollectorError::init(std::move(connection.error())));
  log_debug(kLogTarget, "Connected to Redis at {}:{}", support::log_text(config.host), config.port);
  return std::make_unique<RedisCollector>(std::move(config), options, std::move(*connection), std::move(stop));
}

CollectorMetadata RedisCollector::metadata() const { return {"redis", "Redis", std::string(kAgentVersion)}; }

tl::expected<std::string, std::string> RedisCollector::command(const std::string& name) {
  // Checked before anything is sent, so no command goes out once a stop is requested.
  if (stop_.stop_requested()) return support::abandoned();
  const auto failed = [&](const std::string& error) {
    // Closing the stream now also keeps a late reply from being read as another answer.
    if (connection_->broken()) connection_.reset();
    return tl::unexpected(fmt::format("{} failed: {}", name, error));
  };
  if (connection_) {
    auto reply = connection_->command_text({name});
    if (reply) return reply;
    // Any other failure ends the call; only a connection found ended before sending gets one
    // retry.
    if (!connection_->ended_before_sending()) return failed(reply.error());
    // The server let the connection go while it was idle (its `timeout`), or it failed
    // meanwhile: the command did not go out, and goes out on a new connection instead.
    log_debug(kLogTarget, "Redis connection ended while idle ({}); opening a new one", reply.error());
    connection_.reset();
  }
  // Reached when no connection is held (dropped after an earlier failure) or the idle one ended;
  // this error carries no command name.
  auto reopened = open_connection(config_, options_, stop_);
  if (!reopened) return tl::unexpected(std::move(reopened.error()));
  connection_.emplace(std::move(*reopened));
  // Opening may take time, and a stop requested meanwhile keeps the command off the new
  // connection.
  if (stop_.stop_requested()) return support::abandoned();
  auto reply = connection_->command_text({name});
  // There is no further retry: a second failure is returned, and it drops the new connection if
  // that one broke.
  if (!reply) return failed(reply.error());
  return reply;
}

Result<nlohmann::json> RedisCollector::collect() {
  InfoMap info;
  {
    // The lock covers the command and the parsing, since a refused reply resets connection_;
    // building the JSON needs no connection and runs after the lock is released.
    const std::lock_guard lock(mutex_);
    auto text = command("INFO");
    // A failure seen after a stop request is reported as abandoned, whatever its text.
    if (!text && stop_.stop_requested()) return tl::unexpected(collection_abandoned());
    if (!text) return tl::unexpected(CollectorError::collection(std::move(text.error())));
    auto parsed = parse_info(*text);
    if (!parsed) {
      // A reply that answered another command: the replies still to come are out of step too.
      if (parsed.error().out_of_step) connection_.reset();
      return tl::unexpected(CollectorError::collection(fmt::format("INFO failed: {}", parsed.error().text)));
    }
    info = std::move(*parsed);
  }
  return to_json(metrics_from_info(info));
}

HealthStatus RedisCollector::health_check() {
  const std::lock_guard lock(mutex_);
  if (auto reply = command("PING"); !reply) {
    // As in collect, a failure after a stop request counts as abandoned rather than unhealthy.
    return stop_.stop_requested() ? health_check_abandoned() : HealthStatus::unhealthy(std::move(reply.error()));
  }
  return HealthStatus::healthy();
}

Result<void> RedisCollector::shutdown() {
  log_debug(kLogTarget, "Redis collector shutting down");
  // Only logs; the connection stays in connection_ until the collector itself is destroyed.
  return {};
}

Result<std::unique_ptr<Collector>> RedisCollectorFactory::create(const nlohmann::json& settings,
                                                                 const std::stop_token& stop) const {
  // Settings that do not form a valid RedisConfig fail here, before any connection is tried.
  auto config = redis_config_from_settings(settings);
  if (!config) return tl::unexpected(std::move(config.error()));
  return RedisCollector::create(std::move(*config), options_, stop);
}

}  // namespace moxtrellan::collector::redis
