#include "collector/docker/settings.hpp"

#include "collector/traits.hpp"

namespace moxtrellan::collector::docker {

support::ReadResult read_value(const support::Input& in, DockerConfig& out) {
  return support::RecordReader(in, "DockerConfig")
      .field("socket", out.socket)
      .field("include_stopped", out.include_stopped)
      .field("ignore_containers", out.ignore_containers)
      .finish();
}

tl::expected<DockerConfig, std::string> docker_config_from_settings(const nlohmann::json& settings) {
  if (!has_settings(settings)) return DockerConfig{};
  auto config = support::read_record<DockerConfig>(settings);
  if (!config) return tl::unexpected(std::move(config.error().message));
  return std::move(*config);
}

}  // namespace moxtrellan::collector::docker
