#pragma once
#include "collector/registry.hpp"
#include "config/config.hpp"

namespace moxtrellan {

// Registers every built-in collector kind; the "system" kind keeps a copy of `filters`.
void register_builtin_factories(collector::CollectorRegistry& registry, const Filters& filters);

}  // namespace moxtrellan
