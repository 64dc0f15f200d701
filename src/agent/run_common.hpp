#pragma once
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "agent/agent.hpp"
#include "collector/registry.hpp"
#include "config/config.hpp"
#include "support/shutdown.hpp"

namespace moxtrellan {

// Collector set-up shared by both runs: registers the built-in kinds, sets up the
// configured collectors (or the default ones), logs the count and each health status.
// The registry is made with the run's stop, which every collector takes.
tl::expected<void, AgentError> set_up_collectors(collector::CollectorRegistry& registry, const Config& config,
                                                 const AgentSeams& seams);

using CycleValues = std::map<std::string, nlohmann::json>;

// The loop of both runs: collect and hand the values to `cycle`, then wait `interval_seconds`
// or until the flag says stop; the first cycle starts at once. A stop that comes while the
// collectors run ends the collection and its values are dropped. On stop, logs it and
// shuts the collectors down.
void run_cycles(collector::CollectorRegistry& registry, std::uint64_t interval_seconds,
                const ShutdownReceiver& shutdown, const std::function<void(CycleValues)>& cycle);

}  // namespace moxtrellan
