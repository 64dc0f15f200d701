#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/settings.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::docker {

inline constexpr const char* kDefaultDockerSocket = "/var/run/docker.sock";

// The settings of a "docker" entry.
struct DockerConfig {
  // The engine's Unix socket; a leading "unix://" is accepted.
  std::string socket = kDefaultDockerSocket;
  // Report every container, not only the running ones.
  bool include_stopped = false;
  // Names (exact) or short-id prefixes of containers left out.
  std::vector<std::string> ignore_containers{};

  bool operator==(const DockerConfig&) const = default;
};

support::ReadResult read_value(const support::Input& in, DockerConfig& out);

// The configuration from an entry's settings: read when they are an object with at least
// one key, the defaults otherwise. A value that does not fit: "Invalid Docker config: {}".
Result<DockerConfig> docker_config_from_settings(const nlohmann::json& settings);

}  // namespace moxtrellan::collector::docker
