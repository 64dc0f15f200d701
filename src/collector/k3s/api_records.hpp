#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/record_reader.hpp"
#include "support/rfc3339.hpp"

// The fields of the Kubernetes API objects that the collector reads, with the types of
// the published object models (core v1 Namespace, Node, Pod, Event; apps v1
// Deployment). Fields that are optional in the models are optional here; a null value
// counts as absent. Every other field is ignored.
namespace moxtrellan::collector::k3s::api {

using Quantities = std::map<std::string, std::string>;

struct ObjectMeta {
  std::optional<std::string> name;
  std::optional<std::string> namespace_;
  std::optional<std::map<std::string, std::string>> labels;
};

struct NodeCondition {
  std::string type;
  std::string status;
  std::optional<std::string> message;
};

struct NodeStatus {
  std::optional<Quantities> allocatable;
  std::optional<std::vector<NodeCondition>> conditions;
};

struct Node {
  ObjectMeta metadata;
  std::optional<NodeStatus> status;
};

struct ResourceRequirements {
  std::optional<Quantities> limits;
  std::optional<Quantities> requests;
};

struct Container {
  std::optional<ResourceRequirements> resources;
};

struct PodSpec {
  std::optional<std::string> node_name;
  std::vector<Container> containers;
};

struct ContainerStatus {
  std::int32_t restart_count = 0;
  std::optional<bool> ready;
};

struct PodStatus {
  std::optional<std::string> phase;
  std::optional<std::vector<ContainerStatus>> container_statuses;
};

struct Pod {
  ObjectMeta metadata;
  std::optional<PodSpec> spec;
  std::optional<PodStatus> status;
};

struct DeploymentSpec {
  std::optional<std::int32_t> replicas;
};

struct DeploymentStatus {
  std::optional<std::int32_t> ready_replicas;
  std::optional<std::int32_t> available_replicas;
  std::optional<std::int32_t> unavailable_replicas;
};

struct Deployment {
  ObjectMeta metadata;
  std::optional<DeploymentSpec> spec;
  std::optional<DeploymentStatus> status;
};

struct ObjectReference {
  std::optional<std::string> kind;
  std::optional<std::string> name;
};

// A time stamp of the API, read from its RFC 3339 text.
struct Time {
  support::UtcTime value;
};

// How often an event recurred, as the newer events API records it.
struct EventSeries {
  std::optional<std::int32_t> count;
  std::optional<Time> last_observed_time;
};

struct Event {
  ObjectMeta metadata;
  std::optional<std::string> type;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::int32_t> count;
  std::optional<Time> last_timestamp;
  // Set instead of the two above by the newer events API.
  std::optional<Time> event_time;
  std::optional<EventSeries> series;
  ObjectReference involved_object;
};

struct Namespace {
  ObjectMeta metadata;
};

// The list part of a list reply's metadata: the token for the next page, when there is one.
struct ListMeta {
  std::optional<std::string> continue_;
};

// A list reply: "items" is required.
template <typename T>
struct List {
  ListMeta metadata;
  std::vector<T> items;
};

support::ReadResult read_value(const support::Input& in, ObjectMeta& out);
support::ReadResult read_value(const support::Input& in, NodeCondition& out);
support::ReadResult read_value(const support::Input& in, NodeStatus& out);
support::ReadResult read_value(const support::Input& in, Node& out);
support::ReadResult read_value(const support::Input& in, ResourceRequirements& out);
support::ReadResult read_value(const support::Input& in, Container& out);
support::ReadResult read_value(const support::Input& in, PodSpec& out);
support::ReadResult read_value(const support::Input& in, ContainerStatus& out);
support::ReadResult read_value(const support::Input& in, PodStatus& out);
support::ReadResult read_value(const support::Input& in, Pod& out);
support::ReadResult read_value(const support::Input& in, DeploymentSpec& out);
support::ReadResult read_value(const support::Input& in, DeploymentStatus& out);
support::ReadResult read_value(const support::Input& in, Deployment& out);
support::ReadResult read_value(const support::Input& in, ObjectReference& out);
support::ReadResult read_value(const support::Input& in, Time& out);
support::ReadResult read_value(const support::Input& in, EventSeries& out);
support::ReadResult read_value(const support::Input& in, Event& out);
support::ReadResult read_value(const support::Input& in, Namespace& out);

support::ReadResult read_value(const support::Input& in, ListMeta& out);

template <typename T>
support::ReadResult read_value(const support::Input& in, List<T>& out) {
  return support::RecordReader(in, "List").field("metadata", out.metadata).required("items", out.items).finish();
}

}  // namespace moxtrellan::collector::k3s::api
