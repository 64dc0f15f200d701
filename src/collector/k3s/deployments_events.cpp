/*
 * Turns listed Deployment and Event objects into flat report records and renders those records as
 * JSON objects. Both builders skip namespaces named in the ignore list, using
 * is_ignored_namespace, which nodes_pods also serves. Absent fields become defaults: empty text,
 * zero counts, one desired replica, one occurrence. Events are reduced to warnings, ordered newest
 * first with event_time_newest_first and cut to kMaxReportedEvents, so the report keeps the newest
 * ones.
 */
#include "collector/k3s/deployments_events.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "collector/k3s/nodes_pods.hpp"

namespace moxtrellan::collector::k3s {

// Keeps the list order of the input. A missing status leaves the three status counts at the zero
// defaults of K3sDeploymentInfo.
std::vector<K3sDeploymentInfo> build_deployment_infos(const std::vector<api::Deployment>& deployments,
                                                      const std::vector<std::string>& ignore_namespaces) {
  std::vector<K3sDeploymentInfo> infos;
  for (const auto& deployment : deployments) {
    // An object without a namespace is checked as the empty name, so an empty entry in the ignore
    // list would drop it.
    const std::string namespace_ = deployment.metadata.namespace_.value_or("");
    if (is_ignored_namespace(ignore_namespaces, namespace_)) continue;
    K3sDeploymentInfo info;
    info.name = deployment.metadata.name.value_or("");
    info.namespace_ = namespace_;
    // Missing spec or missing replicas both count as one desired replica, the default the record
    // also starts with.
    info.replicas_desired = deployment.spec ? deployment.spec->replicas.value_or(1) : 1;
    if (deployment.status) {
      info.replicas_ready = deployment.status->ready_replicas.value_or(0);
      info.replicas_available = deployment.status->available_replicas.value_or(0);
      info.replicas_unavailable = deployment.status->unavailable_replicas.value_or(0);
    }
    infos.push_back(std::move(info));
  }
  return infos;
}

namespace {

// Events of the newer events API carry no lastTimestamp and no count: their series has
// them, or, for an event seen once, eventTime has the time.
const api::Time* last_time(const api::Event& event) {
  if (event.last_timestamp) return &*event.last_timestamp;
  if (event.series && event.series->last_observed_time) return &*event.series->last_observed_time;
  if (event.event_time) return &*event.event_time;
  return nullptr;
}

std::int32_t event_count(const api::Event& event) {
  if (event.count) return *event.count;
  if (event.series && event.series->count) return *event.series->count;
  return 1;
}

}  // namespace

// Sorting and cutting happen after filtering, so the kMaxReportedEvents limit counts only warnings
// outside the ignored namespaces.
std::vector<K3sEventInfo> build_event_infos(const std::vector<api::Event>& events,
                                            const std::vector<std::string>& ignore_namespaces) {
  std::vector<K3sEventInfo> infos;
  for (const auto& event : events) {
    // An event without a type, or of any other type such as "Normal", is dropped.
    if (!event.type || *event.type != "Warning") continue;
    const std::string namespace_ = event.metadata.namespace_.value_or("");
    if (is_ignored_namespace(ignore_namespaces, namespace_)) continue;
    K3sEventInfo info;
    info.event_type = *event.type;
    info.reason = event.reason.value_or("");
    info.message = event.message.value_or("");
    info.namespace_ = namespace_;
    // Missing parts stay empty around the slash: an object with no kind and name "web" gives
    // "/web".
    info.involved_object = fmt::format("{}/{}", event.involved_object.kind.value_or(""), event.involved_object.name.value_or(""));
    // The old count field wins over the series count; an event with neither counts as seen once.
    info.count = event_count(event);
    // An event with none of the three time fields keeps no timestamp and sorts after every timed
    // event.
    if (const auto* time = last_time(event)) info.last_timestamp = support::format_event_time(time->value);
    infos.push_back(std::move(info));
  }
  // A stable sort keeps list order among equal times and among records without a time.
  std::stable_sort(infos.begin(), infos.end(), event_time_newest_first);
  // Cutting after the sort drops the oldest and untimed records first.
  if (infos.size() > kMaxReportedEvents) infos.resize(kMaxReportedEvents);
  return infos;
}

// Times compare as text, so "newest first" holds only as long as every formatted time uses one
// fixed-width layout with one offset. Two records without a time, or with equal times, give false
// both ways and count as equal.
bool event_time_newest_first(const K3sEventInfo& a, const K3sEventInfo& b) {
  if (!a.last_timestamp || !b.last_timestamp) return a.last_timestamp.has_value() && !b.last_timestamp.has_value();
  return *a.last_timestamp > *b.last_timestamp;
}

nlohmann::json to_json(const K3sDeploymentInfo& deployment) {
  return {
      {"name", deployment.name},
      {"namespace", deployment.namespace_},
      {"replicas_available", deployment.replicas_available},
      {"replicas_desired", deployment.replicas_desired},
      {"replicas_ready", deployment.replicas_ready},
      {"replicas_unavailable", deployment.replicas_unavailable},
  };
}

// A missing time is written as JSON null, not as an empty text.
nlohmann::json to_json(const K3sEventInfo& event) {
  return {
      {"count", event.count},
      {"event_type", event.event_type},
      {"involved_object", event.involved_object},
      {"last_timestamp", event.last_timestamp ? nlohmann::json(*event.last_timestamp) : nlohmann::json(nullptr)},
      {"message", event.message},
      {"namespace", event.namespace_},
      {"reason", event.reason},
  };
}

}  // namespace moxtrellan::collector::k3s
