/*
 * Reads a "docker" entry's settings into a DockerConfig. read_value names the three keys, and
 * docker_config_from_settings applies it, keeping the defaults when the settings are empty.
 */
#include "collector/docker/settings.hpp"

namespace moxtrellan::collector::docker {

support::ReadResult read_value(const support::Input& in, DockerConfig& out) {
  return support::RecordReader(in, "DockerConfig")
      .field("socket", out.socket)
      .field("include_stopped", out.include_stopped)
      .field("ignore_containers", out.ignore_containers)
      .finish();
}

Result<DockerConfig> docker_config_from_settings(const nlohmann::json& settings) {
  return read_settings<DockerConfig>(settings, "Docker", SettingsPolicy::defaults_when_empty());
}

}  // namespace moxtrellan::collector::docker
