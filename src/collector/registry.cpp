/*
 * Keeps collector factories by kind name and the active collectors in the order they were set up,
 * and calls each collector in turn. initialize_collectors fills the active list; collect_all,
 * health_check_all and shutdown_all then walk it. An exception from a factory or a collector
 * becomes that call's error, so the loop and the other collectors go on. The registry's stop token
 * is handed to every factory and checked before each collection.
 */
#include "collector/registry.hpp"

#include <exception>

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector {

namespace {

// A collector that throws (a library's exception, memory exhausted) fails that one call;
// the loop and the other collectors go on.
std::string exception_text(const std::exception& e) {
  return fmt::format("unexpected error: {}", support::log_excerpt(e.what()));
}

}  // namespace

void CollectorRegistry::register_factory(std::shared_ptr<CollectorFactory> factory) {
  std::string name(factory->name());
  log_debug(targets::kRegistry, "Registering factory for collector type: {}", name);
  // Registering a second factory under the same name replaces the first.
  factories_.insert_or_assign(std::move(name), std::move(factory));
}

Result<std::unique_ptr<Collector>> CollectorRegistry::create_one(const std::string& name,
                                                                 const CollectorConfig& entry) const {
  // Checks in order: unknown kind (config error), then kind not available, then creation, where a
  // thrown exception becomes an init error.
  const auto found = factories_.find(name);
  if (found == factories_.end()) {
    return tl::unexpected(CollectorError::config("Unknown collector type: " + support::log_text(name)));
  }
  if (!found->second->is_available()) {
    return tl::unexpected(
        CollectorError::unavailable("Collector '" + support::log_text(name) + "' is not available on this system"));
  }
  try {
    return found->second->create(entry.settings, stop_);
  } catch (const std::exception& e) {
    return tl::unexpected(CollectorError::init(exception_text(e)));
  }
}

Result<void> CollectorRegistry::initialize_collectors(const CollectorMap& collectors) {
  for (const auto& [name, entry] : collectors) {
    if (!entry.enabled) {
      log_info(targets::kRegistry, "Collector '{}' is disabled, skipping", support::log_text(name));
      continue;
    }
    // Collectors set up before a required entry fails stay active; the failing entry is not added.
    auto created = create_one(name, entry);
    if (created) {
      log_info(targets::kRegistry, "Initialized collector '{}': {}", support::log_text(name),
               (*created)->metadata().display_name);
      collectors_.push_back({name, std::move(*created)});
    } else if (entry.required) {
      log_error(targets::kRegistry, "Failed to initialize required collector '{}': {}", support::log_text(name),
                created.error().display());
      return tl::unexpected(std::move(created.error()));
    } else {
      log_warn(targets::kRegistry, "Failed to initialize optional collector '{}': {}", support::log_text(name),
               created.error().display());
    }
  }
  return {};
}

std::map<std::string, nlohmann::json> CollectorRegistry::collect_all() {
  std::map<std::string, nlohmann::json> results;
  for (auto& [name, collector] : collectors_) {
    // The stop is checked only between collectors. A collection already under way runs to its end,
    // and the values gathered so far are returned.
    if (stop_.stop_requested()) break;
    // Result has no empty state, so it starts as a failure; both paths below then assign it.
    Result<nlohmann::json> value = tl::unexpected(CollectorError::collection(""));
    try {
      value = collector->collect();
    } catch (const std::exception& e) {
      value = tl::unexpected(CollectorError::collection(exception_text(e)));
    }
    if (value) {
      // A collector that failed is only logged, so it has no key in the returned map for this
      // cycle.
      results.insert_or_assign(name, std::move(*value));
    } else {
      log_warn(targets::kRegistry, "Collection failed for '{}': {}", support::log_text(name), value.error().display());
    }
  }
  return results;
}

std::vector<std::pair<std::string, HealthStatus>> CollectorRegistry::health_check_all() {
  std::vector<std::pair<std::string, HealthStatus>> statuses;
  statuses.reserve(collectors_.size());
  // The stop is not checked here, so every active collector gets exactly one entry, in set-up
  // order.
  for (auto& [name, collector] : collectors_) {
    try {
      statuses.emplace_back(name, collector->health_check());
    } catch (const std::exception& e) {
      statuses.emplace_back(name, HealthStatus::unhealthy(exception_text(e)));
    }
  }
  return statuses;
}

// Every collector is asked even after one fails; failures are logged and not returned, and the
// collectors stay in the list.
void CollectorRegistry::shutdown_all() {
  for (auto& [name, collector] : collectors_) {
    Result<void> done;
    try {
      done = collector->shutdown();
    } catch (const std::exception& e) {
      done = tl::unexpected(CollectorError::collection(exception_text(e)));
    }
    if (!done) {
      log_warn(targets::kRegistry, "Error shutting down collector '{}': {}", support::log_text(name),
               done.error().display());
    }
  }
}

}  // namespace moxtrellan::collector
