#pragma once
#include <optional>
#include <stop_token>
#include <string>

#include "collector/registry.hpp"
#include "config/config.hpp"

namespace moxtrellan {

// What the built-in kinds are given besides each entry's settings.
struct BuiltinContext {
  // The top-level filters: the "system" kind keeps a copy.
  Filters filters;
  // The run's stop: the kinds that send requests hand it to their clients, so that a stop
  // abandons the requests of a collection under way.
  std::stop_token stop;
  // The paths whose presence makes the Docker and Kubernetes kinds available; nothing:
  // the standard ones.
  std::optional<std::string> docker_probe_path;
  std::optional<std::string> kubernetes_marker;
};

// Registers every built-in collector kind.
void register_builtin_factories(collector::CollectorRegistry& registry, const BuiltinContext& context);

}  // namespace moxtrellan
