#pragma once
#include <stop_token>

#include "agent/agent.hpp"
#include "collector/registry.hpp"
#include "config/config.hpp"

namespace moxtrellan {

// Registers every built-in collector kind. The "system" kind keeps a copy of `filters`;
// the kinds that send requests hand `stop` (the run's) to their clients, so that a stop
// abandons the requests of a collection under way; `seams` may point the Docker and
// Kubernetes availability probes elsewhere.
void register_builtin_factories(collector::CollectorRegistry& registry, const Filters& filters,
                                const std::stop_token& stop, const AgentSeams& seams = {});

}  // namespace moxtrellan
