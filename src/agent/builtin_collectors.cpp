#include "agent/builtin_collectors.hpp"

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

void register_builtin_factories(collector::CollectorRegistry& registry, const Filters& filters) {
  registry.register_factory(collector::system::make_system_factory(filters));
  registry.register_factory(collector::docker::make_docker_factory());
  registry.register_factory(collector::mysql::make_mysql_factory());
  registry.register_factory(collector::nginx::make_nginx_factory());
  registry.register_factory(collector::phpfpm::make_phpfpm_factory());
  registry.register_factory(collector::postgres::make_postgres_factory());
  registry.register_factory(collector::proxmox::make_proxmox_factory());
  registry.register_factory(collector::redis::make_redis_factory());
  registry.register_factory(collector::k3s::make_k3s_factory());
}

}  // namespace moxtrellan
