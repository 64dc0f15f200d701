/*
 * Collects Docker container metrics through the engine client. create connects to the configured
 * socket and negotiates the API version before building the collector. Each collect lists the
 * containers and forgets CPU samples of containers no longer listed. For every container that is
 * not ignored, it fetches one stats object, substitutes the previous CPU sample, and adds the
 * container's JSON record and totals. The stop token is checked between containers. The factory
 * reports availability from its probe path and builds collectors from the settings JSON.
 */
#include "collector/docker/docker_collector.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "collector/docker/log_target.hpp"
#include "logging/logging.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"
#include "version.hpp"

namespace moxtrellan::collector::docker {
namespace {

// Short ids are the first 12 characters of the full id; they are used for output, naming fallback
// and ignore matching.
constexpr std::size_t kShortIdLength = 12;

nlohmann::json running_filter(bool include_stopped) {
  // With stopped containers included no filter is sent; otherwise the list is restricted to status
  // "running".
  if (include_stopped) return nlohmann::json::object();
  return nlohmann::json{{"status", nlohmann::json::array({"running"})}};
}

}  // namespace

std::string short_id(std::string_view id) { return std::string(support::first_chars(id, kShortIdLength)); }

std::string container_name(const ContainerSummary& summary, std::string_view short_id) {
  // With Names absent or empty, the container is named by its short id.
  if (!summary.names || summary.names->empty()) return std::string(short_id);
  std::string_view first = summary.names->front();
  while (first.starts_with('/')) first.remove_prefix(1);
  return std::string(first);
}

bool is_ignored(const std::vector<std::string>& ignore, std::string_view name, std::string_view short_id) {
  for (const auto& entry : ignore) {
    // An entry matches the exact name or a prefix of the short id, so "3f2a" ignores any container
    // whose short id starts with it. Because only the 12-character short id is compared, an entry
    // longer than 12 characters can match by name only.
    if (entry == name || short_id.starts_with(entry)) return true;
  }
  return false;
}

nlohmann::json to_json(const ContainerMetrics& container) {
  const auto& s = container.stats;
  return nlohmann::json{
      {"id", container.id},
      {"name", container.name},
      {"image", container.image},
      {"state", container.state},
      {"status", container.status},
      {"cpu_percent", s.cpu_percent},
      {"memory_used", s.memory_used},
      {"memory_limit", s.memory_limit},
      {"memory_percent", s.memory_percent},
      {"network_rx", s.network_rx},
      {"network_tx", s.network_tx},
      {"block_read", s.block_read},
      {"block_write", s.block_write},
      {"pids", s.pids},
  };
}

DockerCollector::DockerCollector(DockerEngineClient client, DockerConfig config, std::stop_token stop)
    : client_(std::move(client)), config_(std::move(config)), stop_(std::move(stop)) {}

Result<std::unique_ptr<DockerCollector>> DockerCollector::create(DockerConfig config, DockerEngineOptions options,
                                                                 std::stop_token stop) {
  auto client = DockerEngineClient::connect(config.socket, options, stop);
  // Both connection and negotiation failures are init errors, so no collector is built without a
  // negotiated client.
  if (!client) return tl::unexpected(CollectorError::init(fmt::format("Failed to connect to Docker: {}", client.error())));
  if (auto agreed = client->negotiate(); !agreed) {
    return tl::unexpected(CollectorError::init(fmt::format("Docker ping failed: {}", agreed.error())));
  }
  log_debug(kLogTarget, "Connected to Docker at {} (API {})", support::log_text(config.socket),
            client->api_version().text());
  return std::make_unique<DockerCollector>(std::move(*client), std::move(config), std::move(stop));
}

CollectorMetadata DockerCollector::metadata() const { return {"docker", "Docker Containers", std::string(kAgentVersion)}; }

HealthStatus DockerCollector::health_check() {
  // Health is a fresh ping on every call, not a cached state.
  if (auto pong = client_.ping(); !pong) return HealthStatus::unhealthy(fmt::format("Docker not reachable: {}", pong.error()));
  return HealthStatus::healthy();
}

Result<void> DockerCollector::shutdown() {
  log_debug(kLogTarget, "Docker collector shutting down");
  return {};
}

Result<ContainerStats> DockerCollector::get_container_stats(std::string_view id) {
  // An error means the request failed. An empty result means the engine answered without a stats
  // object; that case is handled separately below.
  auto reply = client_.container_stats(id);
  if (!reply) {
    return tl::unexpected(CollectorError::collection(fmt::format("Failed to get container stats: {}", reply.error())));
  }
  if (!*reply) return tl::unexpected(CollectorError::collection("No stats returned"));
  StatsReply& stats = **reply;
  // try_emplace inserts an empty sample the first time an id is seen. That first collection keeps
  // the engine's own precpu_stats, and later ones substitute the stored sample.
  const auto [previous, first_seen] = previous_cpu_.try_emplace(std::string(id));
  if (!first_seen) use_previous_cpu(stats, previous->second);
  // The sample comes from the current cpu_stats, which use_previous_cpu never changes, and becomes
  // the baseline for the next collection.
  previous->second = cpu_sample(stats.cpu_stats);
  return compute_container_stats(stats);
}

Result<nlohmann::json> DockerCollector::collect() {
  auto list = client_.list_containers(config_.include_stopped, running_filter(config_.include_stopped));
  if (!list) {
    return tl::unexpected(CollectorError::collection(fmt::format("Failed to list containers: {}", list.error())));
  }

  // Counters of containers that are no longer listed are forgotten.
  std::unordered_set<std::string_view> listed;
  // The views point into *list, which lives until collect returns, so the set stays valid through
  // the erase below.
  for (const auto& summary : *list) listed.insert(summary.id);
  std::erase_if(previous_cpu_, [&](const auto& entry) { return !listed.contains(entry.first); });

  nlohmann::json containers = nlohmann::json::array();
  std::uint64_t running = 0;
  std::uint64_t memory_used = 0;
  double cpu_percent = -0.0;  // an empty total is written -0.0
  for (const auto& summary : *list) {
    // A stop discards the whole partial result. It is checked before each container, not during a
    // stats request.
    if (stop_.stop_requested()) return tl::unexpected(collection_abandoned());
    ContainerMetrics metrics;
    metrics.id = short_id(summary.id);
    metrics.name = container_name(summary, metrics.id);
    // Ignored containers are skipped before any stats request and are left out of every count and
    // total.
    if (is_ignored(config_.ignore_containers, metrics.name, metrics.id)) continue;
    metrics.image = summary.image;
    metrics.state = summary.state;
    metrics.status = summary.status;
    // A failed stats fetch is logged, and the container is still reported with zeroed figures.
    if (auto stats = get_container_stats(summary.id)) {
      metrics.stats = *stats;
    } else {
      log_warn(kLogTarget, "Failed to get stats for container {}: {}", support::log_excerpt(metrics.name),
               stats.error().display());
    }
    if (metrics.state == "running") ++running;
    // The memory total saturates at the largest u64; the CPU total is a plain double sum, which
    // may exceed 100.
    memory_used = support::saturating_add(memory_used, metrics.stats.memory_used);
    cpu_percent += metrics.stats.cpu_percent;
    containers.push_back(to_json(metrics));
  }

  return nlohmann::json{
      {"container_count", static_cast<std::uint64_t>(containers.size())},
      {"containers", std::move(containers)},
      {"running_count", running},
      {"total_cpu_percent", cpu_percent},
      {"total_memory_used", memory_used},
  };
}

DockerCollectorFactory::DockerCollectorFactory(std::string probe_path, DockerEngineOptions options)
    : probe_path_(std::move(probe_path)), options_(options) {}

bool DockerCollectorFactory::is_available() const {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be checked counts as unavailable.
  return std::filesystem::exists(probe_path_, ec) && !ec;
}

Result<std::unique_ptr<Collector>> DockerCollectorFactory::create(const nlohmann::json& settings,
                                                                  const std::stop_token& stop) const {
  auto config = docker_config_from_settings(settings);
  // A settings error is passed on unchanged, before any connection is tried.
  if (!config) return tl::unexpected(std::move(config.error()));
  return DockerCollector::create(std::move(*config), options_, stop);
}

}  // namespace moxtrellan::collector::docker
