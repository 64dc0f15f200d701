#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/k3s/api_records.hpp"

namespace moxtrellan::collector::k3s {

struct K3sDeploymentInfo {
  std::string name;
  std::string namespace_;
  std::int32_t replicas_desired = 1;
  std::int32_t replicas_ready = 0;
  std::int32_t replicas_available = 0;
  std::int32_t replicas_unavailable = 0;
};

struct K3sEventInfo {
  std::string event_type;
  std::string reason;
  std::string message;
  std::string namespace_;
  std::string involved_object;  // "{kind}/{name}"
  std::int32_t count = 1;
  std::optional<std::string> last_timestamp;  // "2024-05-01T12:00:00+00:00"
};

// The most warning events that one collection reports.
inline constexpr std::size_t kMaxReportedEvents = 50;

// One record per deployment outside the ignored namespaces, in list order.
std::vector<K3sDeploymentInfo> build_deployment_infos(const std::vector<api::Deployment>& deployments,
                                                      const std::vector<std::string>& ignore_namespaces);

// The warning events outside the ignored namespaces, newest first, at most
// kMaxReportedEvents.
std::vector<K3sEventInfo> build_event_infos(const std::vector<api::Event>& events,
                                            const std::vector<std::string>& ignore_namespaces);

// Whether `a` goes before `b`: a record with a time before one without; of two with a
// time, the greater text (the newer) first.
bool event_time_newest_first(const K3sEventInfo& a, const K3sEventInfo& b);

nlohmann::json to_json(const K3sDeploymentInfo& deployment);
nlohmann::json to_json(const K3sEventInfo& event);

}  // namespace moxtrellan::collector::k3s
