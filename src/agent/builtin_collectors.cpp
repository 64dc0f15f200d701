#include "agent/builtin_collectors.hpp"

#include <memory>

#include "collector/docker/docker_collector.hpp"
#include "collector/k3s/k3s_collector.hpp"
#include "collector/mysql/mysql_collector.hpp"
#include "collector/nginx/nginx_collector.hpp"
#include "collector/phpfpm/phpfpm_collector.hpp"
#include "collector/postgres/postgres_collector.hpp"
#include "collector/proxmox/proxmox_collector.hpp"
#include "collector/redis/redis_collector.hpp"
#include "collector/system/system_collector.hpp"

namespace moxtrellan {

// The one list of collector kinds. A new kind is its folder in src/collector/, its tests' folder
// in tests/collector/, one line here and a row in the README's table of kinds.
void register_builtin_factories(collector::CollectorRegistry& registry, const Filters& filters,
                                const AgentSeams& seams) {
  using namespace collector;
  registry.register_factory(std::make_shared<system::SystemCollectorFactory>(filters));
  registry.register_factory(
      std::make_shared<docker::DockerCollectorFactory>(seams.docker_probe_path.value_or(docker::kDefaultDockerSocket)));
  registry.register_factory(std::make_shared<mysql::MysqlCollectorFactory>());
  registry.register_factory(std::make_shared<nginx::NginxCollectorFactory>());
  registry.register_factory(std::make_shared<phpfpm::PhpFpmCollectorFactory>());
  registry.register_factory(std::make_shared<postgres::PostgresCollectorFactory>());
  registry.register_factory(std::make_shared<proxmox::ProxmoxCollectorFactory>());
  registry.register_factory(std::make_shared<redis::RedisCollectorFactory>());
  registry.register_factory(
      std::make_shared<k3s::K3sCollectorFactory>(seams.kubernetes_marker.value_or(k3s::kDefaultKubeconfigPath)));
}

}  // namespace moxtrellan
