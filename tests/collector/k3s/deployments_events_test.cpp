/*
 * Turns decoded API list items into deployment and event records, and checks the totals
 * build_cluster_document draws from node, pod and deployment records. Each test builds raw JSON
 * with the small helpers below and decodes it through items(), which wraps the array as a list
 * reply and reads it with the record reader. It then compares the records field by field or
 * through to_json. The expectations pin down defaults for missing fields, which records an ignored
 * namespace or event type drops, how times are put into UTC, and the newest-first order cut at
 * fifty events.
 */
#include "collector/k3s/deployments_events.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/k3s/summary.hpp"

namespace moxtrellan::collector::k3s {
namespace {

using nlohmann::json;

// Decodes an array as the "items" of an api::List<T>. A decode failure is recorded as a non-fatal
// failure with the reader's message and yields an empty vector, so the test goes on and fails at
// its size check instead of touching a missing value.
template <typename T>
std::vector<T> items(const json& list_items) {
  auto list = support::read_record<api::List<T>>(json{{"items", list_items}});
  EXPECT_TRUE(list) << list.error().message;
  return list ? list->items : std::vector<T>{};
}

// Only metadata, with no spec or status, so every replica count comes from the builder's defaults:
// the bare record below expects 1 desired and 0 for the rest.
json deployment(const std::string& ns, const std::string& name) {
  return {{"metadata", {{"name", name}, {"namespace", ns}}}};
}

// A kubelet Warning about Pod web-1 with count 4. Passing nullptr for last_timestamp leaves the
// key out altogether, which is how the ordering tests make events without a time.
json warning(const std::string& ns, const std::string& reason, const char* last_timestamp) {
  json event = {{"metadata", {{"name", reason + ".17c"}, {"namespace", ns}}},
                {"type", "Warning"},
                {"reason", reason},
                {"message", "Back-off restarting failed container"},
                {"involvedObject", {{"kind", "Pod"}, {"name", "web-1"}, {"namespace", ns}}},
                {"count", 4},
                {"firstTimestamp", "2024-05-01T11:00:00Z"},
                {"source", {{"component", "kubelet"}}}};
  if (last_timestamp != nullptr) event["lastTimestamp"] = last_timestamp;
  return event;
}

// Six deployments go in: the one in kube-system is dropped and the one with empty metadata is
// kept, so five come out in input order. The rolling one shows status counts taken as given, even
// above its desired 2.
TEST(DeploymentRecords, ReplicaDefaultsAndAvailability) {
  json scaled_down = deployment("default", "scaled-down");
  scaled_down["spec"] = {{"replicas", 0}};
  json rolling = deployment("default", "rolling");
  rolling["spec"] = {{"replicas", 2}};
  rolling["status"] = {{"readyReplicas", 3}, {"availableReplicas", 3}, {"unavailableReplicas", 1}};
  json short_one = deployment("default", "short");
  short_one["spec"] = {{"replicas", 3}};
  short_one["status"] = {{"availableReplicas", 2}};
  const json list = json::array({deployment("default", "bare"), scaled_down, rolling, short_one,
                                 deployment("kube-system", "coredns"), json{{"metadata", json::object()}}});
  const auto infos = build_deployment_infos(items<api::Deployment>(list), {"kube-system"});
  ASSERT_EQ(infos.size(), 5u);
  // A missing status gives zeros and a missing spec gives one desired replica.
  EXPECT_EQ(to_json(infos[0]), (json{{"name", "bare"},
                                     {"namespace", "default"},
                                     {"replicas_available", 0},
                                     {"replicas_desired", 1},
                                     {"replicas_ready", 0},
                                     {"replicas_unavailable", 0}}));
  EXPECT_EQ(infos[1].replicas_desired, 0);
  EXPECT_EQ(infos[2].replicas_ready, 3);
  EXPECT_EQ(infos[2].replicas_unavailable, 1);
  // Index 4 is the object with empty metadata, since coredns was dropped before it.
  EXPECT_EQ(infos[4].name, "");
  EXPECT_EQ(infos[4].namespace_, "");

  // Only deployment records are given; nodes, pods and events are empty.
  const auto document = build_cluster_document({}, {}, infos, {});
  EXPECT_EQ(document["deployments_total"], 5);
  // scaled-down (0 >= 0) and rolling (3 >= 2); not bare (0 < 1), short or the unnamed one.
  EXPECT_EQ(document["deployments_available"], 2);
}

// Only events whose type is exactly "Warning" are kept: Normal, a missing type and lower-case
// "warning" all go, as does the kube-system one. BackOff (12:00 UTC), kindless (08:00 UTC) and
// bare (no time) remain, newest first.
TEST(EventRecords, OnlyWarningsOutsideIgnoredNamespacesWithTheirFields) {
  json normal = warning("default", "Scheduled", "2024-05-01T12:00:00Z");
  normal["type"] = "Normal";
  json untyped = warning("default", "Untyped", "2024-05-01T12:00:00Z");
  untyped.erase("type");
  json lower = warning("default", "Lower", "2024-05-01T12:00:00Z");
  lower["type"] = "warning";
  json bare = {{"metadata", json::object()}, {"type", "Warning"}, {"involvedObject", json::object()}};
  // The +02:00 offset and one-digit fraction must come out as 08:00:00.500 in UTC, with the
  // fraction padded to milliseconds.
  json kindless = warning("default", "Kindless", "2024-05-01T10:00:00.5+02:00");
  kindless["involvedObject"].erase("kind");
  // Without count, the record's count is 1, as infos[1] checks.
  kindless.erase("count");
  const json list = json::array({normal, untyped, lower, warning("kube-system", "Ignored", "2024-05-01T12:00:00Z"),
                                 warning("default", "BackOff", "2024-05-01T12:00:00Z"), kindless, bare});
  const auto infos = build_event_infos(items<api::Event>(list), {"kube-system"});
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(to_json(infos[0]), (json{{"count", 4},
                                     {"event_type", "Warning"},
                                     {"involved_object", "Pod/web-1"},
                                     {"last_timestamp", "2024-05-01T12:00:00+00:00"},
                                     {"message", "Back-off restarting failed container"},
                                     {"namespace", "default"},
                                     {"reason", "BackOff"}}));
  // A missing kind leaves nothing before the slash.
  EXPECT_EQ(infos[1].involved_object, "/web-1");
  EXPECT_EQ(infos[1].count, 1);
  EXPECT_EQ(infos[1].last_timestamp, "2024-05-01T08:00:00.500+00:00");
  // An event with nothing but a type and empty objects still yields a record: empty strings, "/"
  // as the object, count 1 and a null time.
  EXPECT_EQ(to_json(infos[2]), (json{{"count", 1},
                                     {"event_type", "Warning"},
                                     {"involved_object", "/"},
                                     {"last_timestamp", nullptr},
                                     {"message", ""},
                                     {"namespace", ""},
                                     {"reason", ""}}));
}

TEST(EventRecords, NewestFirstStableAndCutAtFifty) {
  json list = json::array();
  // 55 timed events in shuffled order, two of them with the same time, and 3 without.
  list.push_back(warning("default", "untimed-1", nullptr));
  for (int i = 0; i < 54; ++i) {
    // 37 and 54 share no factor, so (i * 37) % 54 hits every minute 0..53 exactly once, in a
    // scrambled order.
    const int minute = (i * 37) % 54;
    list.push_back(warning("default", fmt::format("m{}", minute), fmt::format("2024-05-01T12:{:02}:00Z", minute).c_str()));
  }
  // Same time as m53 but later in the list: a stable sort keeps it right after m53.
  list.push_back(warning("default", "same-as-m53", "2024-05-01T12:53:00Z"));
  list.push_back(warning("default", "untimed-2", nullptr));
  // Newest of all but in an ignored namespace, so it must not take the first place.
  list.push_back(warning("kube-system", "ignored-newest", "2030-01-01T00:00:00Z"));
  auto infos = build_event_infos(items<api::Event>(list), {"kube-system"});
  // 55 timed events in default are cut to 50, so both untimed ones fall off. From index 2 on,
  // index k holds m(54 - k), ending with m5 at 49.
  ASSERT_EQ(infos.size(), 50u);
  EXPECT_EQ(infos[0].reason, "m53");
  EXPECT_EQ(infos[1].reason, "same-as-m53");
  EXPECT_EQ(infos[2].reason, "m52");
  EXPECT_EQ(infos[49].reason, "m5");

  // With few timed events the untimed ones follow them, in list order.
  infos = build_event_infos(items<api::Event>(json::array({warning("default", "untimed-1", nullptr),
                                                           warning("default", "old", "2024-05-01T11:00:00Z"),
                                                           warning("default", "untimed-2", nullptr),
                                                           warning("default", "new", "2024-05-01T12:00:00Z")})),
                            {});
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[0].reason, "new");
  EXPECT_EQ(infos[1].reason, "old");
  EXPECT_EQ(infos[2].reason, "untimed-1");
  EXPECT_EQ(infos[3].reason, "untimed-2");
}

// Events without lastTimestamp or count take their time from series.lastObservedTime and their
// count from series.count when there is a series. Otherwise they take eventTime with count 1. An
// event with none of these sorts last with a null time.
TEST(EventRecords, EventsOfTheNewerApiKeepTheirTimeAndCount) {
  // As the core API shows events written through events.k8s.io: no lastTimestamp, no count.
  const auto newer = [](const std::string& reason, const char* event_time, json series) {
    json event = warning("default", reason, nullptr);
    event.erase("count");
    event["firstTimestamp"] = nullptr;
    event["lastTimestamp"] = nullptr;
    // A missing event time is written as a JSON null, not left out.
    event["eventTime"] = event_time != nullptr ? json(event_time) : json(nullptr);
    event["reportingComponent"] = "kubelet";
    event["reportingInstance"] = "k3s-server-1";
    if (!series.is_null()) event["series"] = std::move(series);
    return event;
  };
  json classic = warning("default", "classic", "2024-05-01T12:00:00Z");
  classic["series"] = {{"count", 99}, {"lastObservedTime", "2024-05-01T13:00:00.000000Z"}};
  const json list = json::array({
      classic,
      newer("once", "2024-05-01T12:10:00.500000Z", nullptr),
      newer("repeated", "2024-05-01T11:00:00.000000Z", {{"count", 12}, {"lastObservedTime", "2024-05-01T12:30:00.123456Z"}}),
      newer("timeless", nullptr, nullptr),
  });
  const auto infos = build_event_infos(items<api::Event>(list), {});
  ASSERT_EQ(infos.size(), 4u);
  // Listed in newest-first order: 12:30 (repeated), 12:10 (once), 12:00 (classic), then the
  // untimed one. The fraction .123456 is kept whole, while .500000 comes out as .500.
  const struct {
    const char* reason;
    std::int32_t count;
    std::optional<std::string> last_timestamp;
  } expected[] = {
      {"repeated", 12, "2024-05-01T12:30:00.123456+00:00"},
      {"once", 1, "2024-05-01T12:10:00.500+00:00"},
      {"classic", 4, "2024-05-01T12:00:00+00:00"},  // its own fields win over a series
      {"timeless", 1, std::nullopt},
  };
  // The index is streamed with each failure to show which row broke.
  for (std::size_t i = 0; i < infos.size(); ++i) {
    EXPECT_EQ(infos[i].reason, expected[i].reason) << i;
    EXPECT_EQ(infos[i].count, expected[i].count) << i;
    EXPECT_EQ(infos[i].last_timestamp, expected[i].last_timestamp) << i;
  }
}

// Records are built in place. nodes_ready counts only status "Ready", while CPU and memory sum
// over both nodes whatever their state, e.g. 4000 + 4000 = 8000 allocatable millicores. Succeeded
// and Unknown pods count only toward pods_total, and restarts total 6 pods × 2 = 12.
TEST(ClusterDocument, TotalsFromNodeAndPodRecords) {
  K3sNodeInfo ready;
  ready.status = "Ready";
  ready.cpu_allocatable_millicores = 4000;
  ready.cpu_requests_millicores = 850;
  ready.cpu_limits_millicores = 1000;
  ready.memory_allocatable_bytes = 8;
  ready.memory_requests_bytes = 3;
  ready.memory_limits_bytes = 4;
  K3sNodeInfo not_ready = ready;
  not_ready.status = "NotReady";
  std::vector<K3sPodInfo> pods;
  for (const char* phase : {"Running", "Running", "Pending", "Failed", "Succeeded", "Unknown"}) {
    K3sPodInfo pod;
    pod.status = phase;
    pod.restart_count = 2;
    pods.push_back(pod);
  }
  const auto document = build_cluster_document({ready, not_ready}, pods, {}, {});
  // The document holds exactly 19 keys, so an added or lost key fails here.
  EXPECT_EQ(document.size(), 19u);
  EXPECT_EQ(document["nodes_total"], 2);
  EXPECT_EQ(document["nodes_ready"], 1);
  EXPECT_EQ(document["pods_total"], 6);
  EXPECT_EQ(document["pods_running"], 2);
  EXPECT_EQ(document["pods_pending"], 1);
  EXPECT_EQ(document["pods_failed"], 1);
  EXPECT_EQ(document["pod_restarts_total"], 12);
  EXPECT_EQ(document["cpu_allocatable_millicores"], 8000);
  EXPECT_EQ(document["cpu_requests_millicores"], 1700);
  EXPECT_EQ(document["cpu_limits_millicores"], 2000);
  EXPECT_EQ(document["memory_allocatable_bytes"], 16);
  EXPECT_EQ(document["memory_requests_bytes"], 6);
  EXPECT_EQ(document["memory_limits_bytes"], 8);
  EXPECT_EQ(document["deployments"], json::array());
  EXPECT_EQ(document["events"], json::array());
  // With no deployments the available count is present as 0, not left out.
  EXPECT_EQ(document["deployments_available"], 0);
}

}  // namespace
}  // namespace moxtrellan::collector::k3s
