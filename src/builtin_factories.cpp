#include "builtin_factories.hpp"

#include "collector/system/system_collector.hpp"

namespace moxtrellan {

void register_builtin_factories(collector::CollectorRegistry& registry, const Filters& filters) {
  registry.register_factory(collector::system::make_system_factory(filters));
}

}  // namespace moxtrellan
