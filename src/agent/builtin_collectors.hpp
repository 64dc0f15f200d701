#pragma once
#include "agent/agent.hpp"
#include "collector/registry.hpp"
#include "config/config.hpp"

namespace moxtrellan {

// Registers every built-in collector kind. The "system" kind keeps a copy of `filters`;
// `seams` may point the Docker and Kubernetes availability probes elsewhere.
void register_builtin_factories(collector::CollectorRegistry& registry, const Filters& filters,
                                const AgentSeams& seams = {});

}  // namespace moxtrellan
