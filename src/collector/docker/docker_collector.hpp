#pragma once
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/docker/container_stats.hpp"
#include "collector/docker/engine_client.hpp"
#include "collector/docker/settings.hpp"
#include "collector/traits.hpp"

namespace moxtrellan::collector::docker {

// One reported container.
struct ContainerMetrics {
  std::string id;  // short id: the first 12 characters of the engine's id
  std::string name;
  std::string image;
  std::string state;
  std::string status;
  ContainerStats stats;
};

nlohmann::json to_json(const ContainerMetrics& container);

// The first 12 characters (not bytes) of a container id.
std::string short_id(std::string_view id);
// The first name without its leading "/" characters; the short id when there is no name.
std::string container_name(const ContainerSummary& summary, std::string_view short_id);
// Whether an entry of `ignore` equals the name or is a prefix of the short id.
bool is_ignored(const std::vector<std::string>& ignore, std::string_view name, std::string_view short_id);

// The containers of the local Docker Engine with their resource figures.
class DockerCollector final : public Collector {
 public:
  // Finds the socket and pings the engine once; CollectorError::init on failure. Once
  // `stop` is requested, the requests are abandoned and a collection is given up.
  static Result<std::unique_ptr<DockerCollector>> create(DockerConfig config, DockerEngineOptions options = {},
                                                         std::stop_token stop = {});

  CollectorMetadata metadata() const override;
  Result<nlohmann::json> collect() override;
  HealthStatus health_check() override;
  Result<void> shutdown() override;

  // The figures of one container, by its full id. Its CPU figure covers the time since the
  // container's statistics of the collection before, when there were any.
  Result<ContainerStats> get_container_stats(std::string_view id);

  DockerCollector(DockerEngineClient client, DockerConfig config, std::stop_token stop = {});

 private:
  DockerEngineClient client_;
  DockerConfig config_;
  std::stop_token stop_;
  // The last CPU counters of each container listed by the latest collection, by full id.
  std::unordered_map<std::string, CpuStats> previous_cpu_;
};

class DockerCollectorFactory final : public CollectorFactory {
 public:
  // `probe_path` is the path whose presence makes the kind available; tests point it
  // elsewhere.
  explicit DockerCollectorFactory(std::string probe_path = kDefaultDockerSocket, DockerEngineOptions options = {});

  std::string_view name() const override { return "docker"; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings, const std::stop_token& stop) const override;
  // True when the engine's standard socket exists (the configured socket is not consulted).
  bool is_available() const override;

 private:
  std::string probe_path_;
  DockerEngineOptions options_;
};

}  // namespace moxtrellan::collector::docker
