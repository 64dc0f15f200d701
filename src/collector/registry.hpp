#pragma once
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collector/traits.hpp"
#include "config/config.hpp"

namespace moxtrellan::collector {

// The collector kinds that exist and the collectors that are active, in set-up order.
class CollectorRegistry {
 public:
  struct Active {
    std::string name;  // the configuration key, not the kind's metadata name
    std::unique_ptr<Collector> collector;
  };

  // `stop` is the run's: every collector set up here is given it, and once it is
  // requested no further collector is asked.
  explicit CollectorRegistry(std::stop_token stop = {}) : stop_(std::move(stop)) {}

  void register_factory(std::shared_ptr<CollectorFactory> factory);

  // Sets up every enabled entry. Returns the first error of a `required` entry;
  // optional failures are logged and skipped.
  Result<void> initialize_collectors(const CollectorMap& collectors);

  // Values of the collectors that succeeded this cycle, by collector name. Once the stop is
  // requested no further collector is asked.
  std::map<std::string, nlohmann::json> collect_all();
  std::vector<std::pair<std::string, HealthStatus>> health_check_all();
  void shutdown_all();

  std::size_t active_count() const { return collectors_.size(); }

 private:
  Result<std::unique_ptr<Collector>> create_one(const std::string& name, const CollectorConfig& entry) const;

  std::stop_token stop_;
  std::vector<Active> collectors_;
  std::unordered_map<std::string, std::shared_ptr<CollectorFactory>> factories_;
};

}  // namespace moxtrellan::collector
