#pragma once
#include <optional>
#include <string>

#include "collector/system/services.hpp"

namespace moxtrellan {

using collector::system::DetectedServices;

// Facts about the agent and its host, built once per run.
struct AgentInfo {
  std::string hostname;
  std::string agent_version;
  std::string os_name;
  std::string kernel_version;
  std::optional<DetectedServices> detected_services;

  static AgentInfo create(const std::string& hostname_override);
};

}  // namespace moxtrellan
