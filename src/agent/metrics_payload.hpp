#pragma once
#include <chrono>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_info.hpp"

namespace moxtrellan {

// The document of one cycle.
struct MetricsPayload {
  const AgentInfo& agent;
  std::chrono::system_clock::time_point timestamp;
  nlohmann::json system;                          // null when there is none
  std::map<std::string, nlohmann::json> plugins;  // every other collector's value

  // Compact JSON, written field by field in declaration order.
  std::string to_json() const;
};

}  // namespace moxtrellan
