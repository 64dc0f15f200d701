// Memory and time of the kubernetes collector on a large cluster: 5,000 pods shaped like
// real ones (labels, annotations with the last applied configuration, owner references,
// managed fields, two containers with environment values, probes and mounts; some 9 KB of
// JSON each), 10 nodes, 250
// deployments and 500 events, served by the fake API in a child process so that only the
// collector's own memory is measured.
//
//   k3s_large_cluster [pods] [collections]
//
// Prints the reply sizes, the time of each collection and the peak resident memory
// (VmHWM) of this process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "served_child.hpp"
#include "collector/k3s/fake_kubernetes_api.hpp"
#include "collector/k3s/k3s_collector.hpp"
#include "testkit/agent_process.hpp"

namespace {

using moxtrellan::collector::k3s::K3sCollectorFactory;
using moxtrellan::testkit::FakeKubernetesApi;
using nlohmann::json;

constexpr int kNodeCount = 10;

// Builds a string of `length` lowercase hex digits that depends only on `seed` and the position,
// so the same seed always gives the same text. The product is taken in std::size_t, so large seeds
// wrap around instead of overflowing.
std::string hex(std::size_t seed, std::size_t length) {
  std::string out;
  // Each digit is chosen by the remainder modulo 16 of a value mixed from the seed and the
  // position, so neighbouring positions and neighbouring seeds give different digits.
  for (std::size_t i = 0; i < length; ++i) out += "0123456789abcdef"[(seed * 2654435761U + i * 40503U) % 16];
  return out;
}

// Builds one container spec. `port` is used for the declared port and for both probes. `i` seeds
// the hex passwords, token and volume name, so every pod's environment values differ and none can
// be shared between pods.
json container(const std::string& name, const std::string& image, int port, int i) {
  return {
      {"name", name},
      {"image", image},
      {"imagePullPolicy", "IfNotPresent"},
      {"ports", {{{"name", "http"}, {"containerPort", port}, {"protocol", "TCP"}}}},
      {"env",
       {{{"name", "APP_ENV"}, {"value", "production"}},
        {{"name", "LOG_LEVEL"}, {"value", "info"}},
        {{"name", "DATABASE_URL"}, {"value", fmt::format("postgres://app:{}@db-{}.internal:5432/app", hex(i, 24), i % 7)}},
        {{"name", "REDIS_URL"}, {"value", fmt::format("redis://:{}@redis-{}.internal:6379/0", hex(i + 1, 32), i % 3)}},
        {{"name", "API_TOKEN"}, {"value", hex(i + 2, 40)}},
        {{"name", "POD_NAME"}, {"valueFrom", {{"fieldRef", {{"apiVersion", "v1"}, {"fieldPath", "metadata.name"}}}}}}}},
      {"resources",
       {{"requests", {{"cpu", "250m"}, {"memory", "256Mi"}}}, {"limits", {{"cpu", "1"}, {"memory", "512Mi"}}}}},
      {"volumeMounts",
       {{{"name", "config"}, {"mountPath", "/etc/app"}, {"readOnly", true}},
        {{"name", "kube-api-access-" + hex(i, 5)},
         {"mountPath", "/var/run/secrets/kubernetes.io/serviceaccount"},
         {"readOnly", true}}}},
      {"livenessProbe",
       {{"httpGet", {{"path", "/healthz"}, {"port", port}, {"scheme", "HTTP"}}},
        {"initialDelaySeconds", 10},
        {"timeoutSeconds", 1},
        {"periodSeconds", 10},
        {"successThreshold", 1},
        {"failureThreshold", 3}}},
      {"readinessProbe",
       {{"httpGet", {{"path", "/ready"}, {"port", port}, {"scheme", "HTTP"}}},
        {"timeoutSeconds", 1},
        {"periodSeconds", 5},
        {"successThreshold", 1},
        {"failureThreshold", 3}}},
      {"terminationMessagePath", "/dev/termination-log"},
      {"terminationMessagePolicy", "File"},
  };
}

// Builds a running container's status. restartCount cycles 0 to 4 with `i`. The image and
// container IDs are 64 hex digits each, seeded from `i` and `i + 3`.
json container_status(const std::string& name, const std::string& image, int i) {
  return {{"name", name},
          {"state", {{"running", {{"startedAt", "2024-04-30T08:01:00Z"}}}}},
          {"lastState", json::object()},
          {"ready", true},
          {"restartCount", i % 5},
          {"image", image},
          {"imageID", "docker.io/library/" + image + "@sha256:" + hex(i, 64)},
          {"containerID", "containerd://" + hex(i + 3, 64)},
          {"started", true}};
}

// Builds pod `i` as a full API object of some 9 KB. All of its fields come from `i` alone, so the
// same index always gives the same pod.
json realistic_pod(int i) {
  // Apps cycle over 250 names, the same names `deployment` gives its 250 objects. For example, pod
  // 260 belongs to service-10.
  const std::string app = fmt::format("service-{}", i % 250);
  // The hash is seeded with i / 20, so each run of twenty consecutive indexes shares one
  // pod-template-hash and one ReplicaSet name. For example, pods 260 to 279 all use hex(13, 10).
  const std::string hash = hex(i / 20, 10);
  const std::string name = fmt::format("{}-{}-{}", app, hash, hex(i, 5));
  // Twenty namespaces, team-0 to team-19, the same ones deployments and events use.
  const std::string ns = fmt::format("team-{}", i % 20);
  // The version follows i % 9 and i % 13. For example, pod 20 gets tag 1.2.7, and its "version"
  // label says the same.
  const std::string image = fmt::format("registry.example.com/{}/{}:1.{}.{}", ns, app, i % 9, i % 13);
  // kubectl apply keeps the whole applied object in an annotation.
  const json applied = {{"apiVersion", "v1"},
                        {"kind", "Pod"},
                        {"metadata", {{"name", name}, {"namespace", ns}, {"labels", {{"app.kubernetes.io/name", app}}}}},
                        {"spec", {{"containers", {container("app", image, 8080, i)}}}}};
  // The last-applied annotation holds the applied object again as an escaped JSON string, so each
  // pod carries a second copy of a container spec. Every fiftieth index, 0, 50, 100 and so on, is
  // Pending and the rest are Running. The pod IP is 10.42.(i / 250).(i % 250), so pod 4999 gets
  // 10.42.19.249. hostIP 10.0.0.(10 + i % kNodeCount) pairs with nodeName k3s-node-(i %
  // kNodeCount).
  return {
      {"metadata",
       {{"name", name},
        {"generateName", app + "-" + hash + "-"},
        {"namespace", ns},
        {"uid", hex(i, 8) + "-" + hex(i, 4) + "-" + hex(i, 4) + "-" + hex(i, 4) + "-" + hex(i, 12)},
        {"resourceVersion", std::to_string(100000 + i)},
        {"creationTimestamp", "2024-04-30T08:00:00Z"},
        {"labels",
         {{"app.kubernetes.io/name", app},
          {"app.kubernetes.io/instance", app + "-prod"},
          {"app.kubernetes.io/part-of", ns},
          {"pod-template-hash", hash},
          {"version", fmt::format("1.{}.{}", i % 9, i % 13)}}},
        {"annotations",
         {{"kubectl.kubernetes.io/restartedAt", "2024-04-30T07:59:00Z"},
          {"prometheus.io/scrape", "true"},
          {"prometheus.io/port", "9090"},
          {"checksum/config", hex(i + 4, 64)},
          {"kubectl.kubernetes.io/last-applied-configuration", applied.dump() + "\n"}}},
        {"ownerReferences",
         {{{"apiVersion", "apps/v1"},
           {"kind", "ReplicaSet"},
           {"name", app + "-" + hash},
           {"uid", hex(i / 20, 8) + "-" + hex(i, 4) + "-" + hex(i, 4) + "-" + hex(i, 4) + "-" + hex(i, 12)},
           {"controller", true},
           {"blockOwnerDeletion", true}}}},
        {"managedFields",
         {{{"manager", "kube-controller-manager"},
           {"operation", "Update"},
           {"apiVersion", "v1"},
           {"time", "2024-04-30T08:00:00Z"},
           {"fieldsType", "FieldsV1"},
           {"fieldsV1",
            {{"f:metadata",
              {{"f:generateName", json::object()},
               {"f:labels", {{".", json::object()}, {"f:app.kubernetes.io/name", json::object()}, {"f:pod-template-hash", json::object()}}},
               {"f:ownerReferences", {{".", json::object()}, {"k:{\"uid\":\"" + hex(i, 36) + "\"}", json::object()}}}}},
             {"f:spec",
              {{"f:containers", {{"k:{\"name\":\"app\"}", {{".", json::object()}, {"f:env", json::object()}, {"f:image", json::object()}}}}},
               {"f:dnsPolicy", json::object()},
               {"f:restartPolicy", json::object()}}}}}},
          {{"manager", "k3s"},
           {"operation", "Update"},
           {"apiVersion", "v1"},
           {"time", "2024-04-30T08:01:00Z"},
           {"fieldsType", "FieldsV1"},
           {"subresource", "status"},
           {"fieldsV1",
            {{"f:status",
              {{"f:conditions", {{"k:{\"type\":\"Ready\"}", {{".", json::object()}, {"f:status", json::object()}}}}},
               {"f:containerStatuses", json::object()},
               {"f:podIP", json::object()}}}}}}}}}},
      {"spec",
       {{"volumes",
         {{{"name", "config"}, {"configMap", {{"name", app + "-config"}, {"defaultMode", 420}}}},
          {{"name", "kube-api-access-" + hex(i, 5)},
           {"projected",
            {{"sources",
              {{{"serviceAccountToken", {{"expirationSeconds", 3607}, {"path", "token"}}}},
               {{"configMap", {{"name", "kube-root-ca.crt"}, {"items", {{{"key", "ca.crt"}, {"path", "ca.crt"}}}}}}}}},
             {"defaultMode", 420}}}}}},
        {"containers", {container("app", image, 8080, i), container("metrics", "prom/statsd-exporter:v0.26.0", 9102, i)}},
        {"restartPolicy", "Always"},
        {"terminationGracePeriodSeconds", 30},
        {"dnsPolicy", "ClusterFirst"},
        {"serviceAccountName", app},
        {"serviceAccount", app},
        {"nodeName", fmt::format("k3s-node-{}", i % kNodeCount)},
        {"securityContext", {{"runAsNonRoot", true}, {"runAsUser", 1000}, {"fsGroup", 2000}}},
        {"schedulerName", "default-scheduler"},
        {"tolerations",
         {{{"key", "node.kubernetes.io/not-ready"}, {"operator", "Exists"}, {"effect", "NoExecute"}, {"tolerationSeconds", 300}},
          {{"key", "node.kubernetes.io/unreachable"}, {"operator", "Exists"}, {"effect", "NoExecute"}, {"tolerationSeconds", 300}}}},
        {"priority", 0},
        {"enableServiceLinks", true},
        {"preemptionPolicy", "PreemptLowerPriority"}}},
      {"status",
       {{"phase", i % 50 == 0 ? "Pending" : "Running"},
        {"conditions",
         {{{"type", "Initialized"}, {"status", "True"}, {"lastTransitionTime", "2024-04-30T08:00:01Z"}},
          {{"type", "Ready"}, {"status", "True"}, {"lastTransitionTime", "2024-04-30T08:00:30Z"}},
          {{"type", "ContainersReady"}, {"status", "True"}, {"lastTransitionTime", "2024-04-30T08:00:30Z"}},
          {{"type", "PodScheduled"}, {"status", "True"}, {"lastTransitionTime", "2024-04-30T08:00:00Z"}}}},
        {"hostIP", fmt::format("10.0.0.{}", 10 + i % kNodeCount)},
        {"podIP", fmt::format("10.42.{}.{}", i / 250, i % 250)},
        {"podIPs", {{{"ip", fmt::format("10.42.{}.{}", i / 250, i % 250)}}}},
        {"startTime", "2024-04-30T08:00:00Z"},
        {"containerStatuses",
         {container_status("app", image, i), container_status("metrics", "prom/statsd-exporter:v0.26.0", i)}},
        {"qosClass", "Burstable"}}},
  };
}

// Node names match the nodeName each pod names, so pods spread round-robin over the kNodeCount
// nodes.
json node(int i) {
  return {{"metadata",
           {{"name", fmt::format("k3s-node-{}", i)},
            {"labels", {{"kubernetes.io/hostname", fmt::format("k3s-node-{}", i)}, {"node-role.kubernetes.io/worker", "true"}}}}},
          {"status",
           {{"allocatable", {{"cpu", "16"}, {"memory", "65843212Ki"}, {"pods", "110"}}},
            {"conditions", {{{"type", "Ready"}, {"status", "True"}}, {{"type", "EtcdIsVoter"}, {"status", "True"}}}}}}};
}

// Twenty replicas each: 250 deployments × 20 gives 5,000, the default pod count, all of them
// ready.
json deployment(int i) {
  return {{"metadata", {{"name", fmt::format("service-{}", i)}, {"namespace", fmt::format("team-{}", i % 20)}}},
          {"spec", {{"replicas", 20}}},
          {"status", {{"replicas", 20}, {"readyReplicas", 20}, {"availableReplicas", 20}}}};
}

// Every third event (0, 3, 6, …) is a Warning and the rest are Normal. count runs 1 to 9. The
// timestamp takes its minutes from i / 60 % 60 and its seconds from i % 60, so event 125 gets
// 12:02:05.
json event(int i) {
  return {{"metadata", {{"name", fmt::format("event-{}", i)}, {"namespace", fmt::format("team-{}", i % 20)}}},
          {"type", i % 3 == 0 ? "Warning" : "Normal"},
          {"reason", "BackOff"},
          {"message", "Back-off restarting failed container app"},
          {"involvedObject", {{"kind", "Pod"}, {"name", fmt::format("pod-{}", i)}}},
          {"count", i % 9 + 1},
          {"lastTimestamp", fmt::format("2024-05-01T12:{:02}:{:02}Z", i / 60 % 60, i % 60)}};
}

// Serves the cluster; hands its URL over.
void serve(int pods, const moxtrellan::bench::ServedChild::HandOver& hand_over) {
  // Runs only in the child process, so the whole cluster's JSON lives there and never in the
  // measured process.
  FakeKubernetesApi api;
  json items = json::array();
  for (int i = 0; i < pods; ++i) items.push_back(realistic_pod(i));
  // The sample size builds pod 1 once more, and the total serializes every pod once, just for this
  // report line.
  std::printf("served: %d pods, %zu bytes of JSON each, %.1f MB in all\n", pods, realistic_pod(1).dump().size(),
              static_cast<double>(items.dump().size()) / 1e6);
  // The child ends through std::_Exit, which does not flush stdio, so without this flush the line
  // could be lost.
  std::fflush(stdout);
  // The array is passed as an rvalue, so this function need not keep a second copy of the pod
  // list.
  api.set_items("pods", std::move(items));
  json nodes = json::array();
  for (int i = 0; i < kNodeCount; ++i) nodes.push_back(node(i));
  api.set_items("nodes", std::move(nodes));
  json deployments = json::array();
  for (int i = 0; i < 250; ++i) deployments.push_back(deployment(i));
  api.set_items("deployments", std::move(deployments));
  json events = json::array();
  for (int i = 0; i < 500; ++i) events.push_back(event(i));
  api.set_items("events", std::move(events));

  // Sends the URL to the parent, then serves until the parent lets go of its ServedChild. The
  // hand-over ends the child itself, so this call does not come back.
  hand_over(api.url());
}

}  // namespace

int main(int argc, char** argv) {
  // std::atoi gives 0 for text that is not a number, so a bad argument serves a cluster with no
  // pods.
  const int pods = argc > 1 ? std::atoi(argv[1]) : 5000;
  // With zero collections only the before and after memory lines are printed.
  const int collections = argc > 2 ? std::atoi(argv[2]) : 3;

  // The server's process is made first, while this one has no thread yet.
  const auto served =
      moxtrellan::bench::ServedChild::start([&](const auto& hand_over) { serve(pods, hand_over); });
  // Fails when the fork did not succeed or the child handed no URL over.
  if (!served) return 1;
  // Refers into `served`, which lives until main returns and keeps the child serving all that
  // time.
  const std::string& url = served->line();

  int status = 0;
  {
    // The block ends the collector and the scratch directory before main returns, and so before
    // `served` stops the child.
    moxtrellan::testkit::TempDir dir;
    const auto kubeconfig = dir.write("k3s.yaml", moxtrellan::testkit::make_kubeconfig(url));
    // VmHWM is the peak resident size since the process began, so this is the baseline before any
    // collector exists.
    std::printf("before: %s\n", moxtrellan::bench::status_line("VmHWM").c_str());
    auto collector = K3sCollectorFactory().create({{"kubeconfig", kubeconfig.string()}}, {});
    if (!collector) {
      std::fprintf(stderr, "%s\n", collector.error().display().c_str());
      status = 1;
    }
    // Stops at the first failed create or collect, because both set `status`.
    for (int i = 0; status == 0 && i < collections; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto document = (*collector)->collect();
      // The time covers collect() alone, not the printing.
      const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
      if (!document) {
        std::fprintf(stderr, "%s\n", document.error().display().c_str());
        status = 1;
        break;
      }
      // get<int> throws if either count is missing or is not a number.
      std::printf("collection %d: %d pods, %d nodes, %.0f ms\n", i + 1, (*document)["pods_total"].get<int>(),
                  (*document)["nodes_total"].get<int>(), elapsed.count());
    }
    // The high-water mark never falls, so this shows the largest footprint reached over all the
    // collections.
    std::printf("after: %s\n", moxtrellan::bench::status_line("VmHWM").c_str());
  }
  // Returning destroys `served`: it closes the done pipe so the child ends, and then waits for it.
  return status;
}
