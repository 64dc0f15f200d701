/*
 * Maps the Kubernetes API's JSON objects onto the api records, one read_value per record. Each one
 * names its JSON keys through a RecordReader, as required, optional or field. The records nest:
 * Pod reads PodSpec, which reads Container and then ResourceRequirements. A page of pods read
 * through KubeApiClient::get therefore goes down through these functions, and a reading error
 * there fails the get. Time is the one value that is not a record: an RFC 3339 string read into a
 * time point.
 */
#include "collector/k3s/api_records.hpp"

namespace moxtrellan::collector::k3s::api {

using support::Input;
using support::ReadError;
using support::ReadResult;
using support::RecordReader;

ReadResult read_value(const Input& in, ObjectMeta& out) {
  return RecordReader(in, "ObjectMeta")
      .optional("name", out.name)
      .optional("namespace", out.namespace_)
      .optional("labels", out.labels)
      .finish();
}

// Type and status are required, so a condition missing either one fails its node, and with it the
// page of nodes.
ReadResult read_value(const Input& in, NodeCondition& out) {
  return RecordReader(in, "NodeCondition")
      .required("type", out.type)
      .required("status", out.status)
      .optional("message", out.message)
      .finish();
}

ReadResult read_value(const Input& in, NodeStatus& out) {
  return RecordReader(in, "NodeStatus")
      .optional("allocatable", out.allocatable)
      .optional("conditions", out.conditions)
      .finish();
}

// A node without status still reads, leaving status empty, so users of allocatable and conditions
// must handle its absence.
ReadResult read_value(const Input& in, Node& out) {
  return RecordReader(in, "Node").field("metadata", out.metadata).optional("status", out.status).finish();
}

ReadResult read_value(const Input& in, ResourceRequirements& out) {
  return RecordReader(in, "ResourceRequirements")
      .optional("limits", out.limits)
      .optional("requests", out.requests)
      .finish();
}

ReadResult read_value(const Input& in, Container& out) {
  return RecordReader(in, "Container").optional("resources", out.resources).finish();
}

ReadResult read_value(const Input& in, PodSpec& out) {
  // A pod that has not been scheduled has no nodeName, which is why that key is optional.
  return RecordReader(in, "PodSpec")
      .optional("nodeName", out.node_name)
      .field("containers", out.containers)
      .finish();
}

// Ready is optional while restartCount is read with field, so readers of ready must handle an
// empty value.
ReadResult read_value(const Input& in, ContainerStatus& out) {
  return RecordReader(in, "ContainerStatus")
      .field("restartCount", out.restart_count)
      .optional("ready", out.ready)
      .finish();
}

ReadResult read_value(const Input& in, PodStatus& out) {
  return RecordReader(in, "PodStatus")
      .optional("phase", out.phase)
      .optional("containerStatuses", out.container_statuses)
      .finish();
}

ReadResult read_value(const Input& in, Pod& out) {
  return RecordReader(in, "Pod")
      .field("metadata", out.metadata)
      .optional("spec", out.spec)
      .optional("status", out.status)
      .finish();
}

// Replicas is optional; an absent value stays empty rather than becoming a number.
ReadResult read_value(const Input& in, DeploymentSpec& out) {
  return RecordReader(in, "DeploymentSpec").optional("replicas", out.replicas).finish();
}

ReadResult read_value(const Input& in, DeploymentStatus& out) {
  return RecordReader(in, "DeploymentStatus")
      .optional("readyReplicas", out.ready_replicas)
      .optional("availableReplicas", out.available_replicas)
      .optional("unavailableReplicas", out.unavailable_replicas)
      .finish();
}

ReadResult read_value(const Input& in, Deployment& out) {
  return RecordReader(in, "Deployment")
      .field("metadata", out.metadata)
      .optional("spec", out.spec)
      .optional("status", out.status)
      .finish();
}

ReadResult read_value(const Input& in, ObjectReference& out) {
  return RecordReader(in, "ObjectReference").optional("kind", out.kind).optional("name", out.name).finish();
}

// The value is read as a string first, so a number or null fails with the string reader's error. A
// string that parse_rfc3339 refuses becomes a custom error carrying that parser's text.
ReadResult read_value(const Input& in, Time& out) {
  std::string text;
  if (auto r = support::read_value(in, text); !r) return r;
  auto parsed = support::parse_rfc3339(text);
  if (!parsed) return tl::unexpected(ReadError::custom(parsed.error()));
  out.value = *parsed;
  return {};
}

ReadResult read_value(const Input& in, EventSeries& out) {
  return RecordReader(in, "EventSeries")
      .optional("count", out.count)
      .optional("lastObservedTime", out.last_observed_time)
      .finish();
}

// Count, lastTimestamp, eventTime and series are all optional and may all be absent together, so
// users of an Event must handle every combination.
ReadResult read_value(const Input& in, Event& out) {
  return RecordReader(in, "Event")
      .field("metadata", out.metadata)
      .optional("type", out.type)
      .optional("reason", out.reason)
      .optional("message", out.message)
      .optional("count", out.count)
      .optional("lastTimestamp", out.last_timestamp)
      .optional("eventTime", out.event_time)
      .optional("series", out.series)
      .field("involvedObject", out.involved_object)
      .finish();
}

// A missing "continue" leaves continue_ empty, and list stops when it is missing or empty.
ReadResult read_value(const Input& in, ListMeta& out) {
  return RecordReader(in, "ListMeta").optional("continue", out.continue_).finish();
}

ReadResult read_value(const Input& in, Namespace& out) {
  return RecordReader(in, "Namespace").field("metadata", out.metadata).finish();
}

}  // namespace moxtrellan::collector::k3s::api
