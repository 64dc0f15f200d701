#pragma once
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "support/abandoned.hpp"

namespace moxtrellan::collector {

struct CollectorMetadata {
  std::string name;
  std::string display_name;
  std::string version;
};

class CollectorError {
 public:
  enum class Kind { Init, Collection, Config, Unavailable };

  static CollectorError init(std::string message) { return {Kind::Init, std::move(message)}; }
  static CollectorError collection(std::string message) { return {Kind::Collection, std::move(message)}; }
  static CollectorError config(std::string message) { return {Kind::Config, std::move(message)}; }
  static CollectorError unavailable(std::string message) { return {Kind::Unavailable, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "Initialization error: {}", "Collection error: {}", "Configuration error: {}",
  // "Collector unavailable: {}"
  std::string display() const;
  // Init("..."), Collection("..."), Config("..."), Unavailable("...")
  std::string debug() const;

  bool operator==(const CollectorError&) const = default;

 private:
  CollectorError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

class HealthStatus {
 public:
  enum class Kind { Healthy, Degraded, Unhealthy };

  static HealthStatus healthy() { return {Kind::Healthy, {}}; }
  static HealthStatus degraded(std::string message) { return {Kind::Degraded, std::move(message)}; }
  static HealthStatus unhealthy(std::string message) { return {Kind::Unhealthy, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "Healthy", "Degraded: {}", "Unhealthy: {}"
  std::string display() const;

  bool operator==(const HealthStatus&) const = default;

 private:
  HealthStatus(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

template <typename T>
using Result = tl::expected<T, CollectorError>;

// A collection given up part way because the agent is stopping; shown as
// "Collection error: abandoned: the agent is stopping".
inline CollectorError collection_abandoned() {
  return CollectorError::collection(std::string(support::kAbandonedText));
}
// A health check given up before its query because the agent is stopping; shown as
// "Unhealthy: abandoned: the agent is stopping".
inline HealthStatus health_check_abandoned() { return HealthStatus::unhealthy(std::string(support::kAbandonedText)); }

// One source of metrics. All calls come from the thread of the metrics cycle, one at a time.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual CollectorMetadata metadata() const = 0;
  // One JSON object of metric names for this cycle.
  virtual Result<nlohmann::json> collect() = 0;
  // Never fails: a failed probe answers HealthStatus::unhealthy.
  virtual HealthStatus health_check() = 0;
  virtual Result<void> shutdown() { return {}; }
};

// One collector kind: turns an entry's settings into a working collector.
class CollectorFactory {
 public:
  virtual ~CollectorFactory() = default;
  virtual std::string_view name() const = 0;
  // Reads the settings (read_settings, with the kind's label and policy), then sets up the
  // kind's collector through its own create(). Settings that do not fit are a
  // configuration error; the collector's create() gives its own errors. `stop` is the
  // run's: once it is requested, the collector gives up what it is waiting for (a
  // request, a child program) and starts nothing more (no request, program or query).
  virtual Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings,
                                                    const std::stop_token& stop) const = 0;
  virtual bool is_available() const { return true; }
};

}  // namespace moxtrellan::collector
