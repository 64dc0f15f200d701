/*
 * Registers the factories of the built-in system collector, built with the given filters, and of
 * the Redis collector.
 */
#include "builtin_factories.hpp"

#include "collector/redis/redis_collector.hpp"
#include "collector/system/system_collector.hpp"

namespace moxtrellan {

void register_builtin_factories(collector::CollectorRegistry& registry, const Filters& filters) {
  registry.register_factory(collector::system::make_system_factory(filters));
  registry.register_factory(collector::redis::make_redis_factory());
}

}  // namespace moxtrellan
