/*
 * Shared by the demo and normal runs, which call set_up_collectors before run_cycles.
 * set_up_collectors registers the built-in collector kinds, initializes the configured collectors
 * (or the defaults), and logs the count and each health status. run_cycles then repeats collect,
 * hand over and wait until the shutdown receiver reports a stop, and finally shuts every collector
 * down.
 */
#include "agent/run_common.hpp"

#include "agent/builtin_collectors.hpp"
#include "logging/logging.hpp"
#include "support/utf8.hpp"

namespace moxtrellan {

tl::expected<void, AgentError> set_up_collectors(collector::CollectorRegistry& registry, const Config& config,
                                                 const AgentSeams& seams) {
  register_builtin_factories(registry, config.filters, seams);
  // An empty configured map falls back to the defaults, so a config cannot ask for no collectors
  // at all.
  const CollectorMap collectors = config.collectors.empty() ? default_collectors() : config.collectors;
  auto initialized = registry.initialize_collectors(collectors);
  // An initialization failure ends the run before anything is collected, carrying the registry
  // error's debug text.
  if (!initialized) return tl::unexpected(AgentError{initialized.error().debug()});
  log_info(targets::kAgent, "Active collectors: {}", registry.active_count());
  for (const auto& [name, status] : registry.health_check_all()) {
    log_info(targets::kAgent, "  {} - {}", support::log_text(name), status.display());
  }
  return {};
}

void run_cycles(collector::CollectorRegistry& registry, std::uint64_t interval_seconds,
                const ShutdownReceiver& shutdown, const std::function<void(CycleValues)>& cycle) {
  const auto interval = seconds_to_wait(interval_seconds);
  while (true) {
    auto values = registry.collect_all();
    // A stop that came while the collectors ran cut the collection short: nothing of it goes out.
    if (!shutdown.stop_requested()) cycle(std::move(values));
    // wait_for returns true when the stop arrives during the wait. The loop therefore ends without
    // one more collection.
    if (shutdown.wait_for(interval)) {
      log_info(targets::kAgent, "Shutdown signal received, stopping...");
      break;
    }
  }
  // Reached only through the break above, so collectors are shut down once, after the last cycle.
  registry.shutdown_all();
}

}  // namespace moxtrellan
