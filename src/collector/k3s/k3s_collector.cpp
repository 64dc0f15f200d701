/*
 * Implements the Kubernetes collector on top of a KubeApiClient built from a kubeconfig file.
 * create reads the kubeconfig, turns it into a connection, then builds the client, and reports a
 * failure at any step as an init error. One collect() runs the node, pod, deployment and event
 * steps in that order, each listing its objects and handing them to the builders, and stops at the
 * first failed step. The factory turns the settings JSON into a K3sConfig and reports the kind
 * available when its marker file exists.
 */
#include "collector/k3s/k3s_collector.hpp"

#include <system_error>

#include <fmt/format.h>

#include "collector/k3s/kubeconfig.hpp"
#include "collector/k3s/log_target.hpp"
#include "collector/k3s/summary.hpp"
#include "logging/logging.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::k3s {

namespace {

// Wraps a failed list in a collection error that names what was listed, for example "Failed to
// list pods: …", followed by the client's own error text.
template <typename T>
Result<std::vector<T>> list_items(KubeApiClient& client, std::string_view path, std::string_view what) {
  auto items = client.list<T>(path);
  if (!items) return tl::unexpected(CollectorError::collection(fmt::format("Failed to list {}: {}", what, items.error())));
  return std::move(*items);
}

}  // namespace

K3sCollector::K3sCollector(KubeApiClient client, std::vector<std::string> ignore_namespaces)
    : client_(std::move(client)), ignore_namespaces_(std::move(ignore_namespaces)) {}

// Each step depends on the one before: the kubeconfig text, then a connection resolved from its
// current context, then the client. The stop token goes to the client.
Result<std::unique_ptr<K3sCollector>> K3sCollector::create(const K3sConfig& config, std::stop_token stop) {
  auto kubeconfig = read_kubeconfig(config.kubeconfig);
  if (!kubeconfig) {
    return tl::unexpected(
        CollectorError::init(fmt::format("Failed to read kubeconfig from {}: {}", support::log_text(config.kubeconfig),
                                                 kubeconfig.error())));
  }
  auto connection = connection_from_kubeconfig(*kubeconfig);
  if (!connection) {
    return tl::unexpected(CollectorError::init(fmt::format("Failed to build kube config: {}", connection.error())));
  }
  // The stop token is moved into the client, so requests the collector sends later can observe it.
  auto client = KubeApiClient::create(*connection, std::move(stop));
  if (!client) {
    return tl::unexpected(CollectorError::init(fmt::format("Failed to create kube client: {}", client.error())));
  }
  log_debug(kLogTarget, "K3S collector initialized with kubeconfig: {}", support::log_text(config.kubeconfig));
  // The ignore list is copied from the config; the collector keeps its own copy for the life of
  // the object.
  return std::make_unique<K3sCollector>(std::move(*client), config.ignore_namespaces);
}

// Fixed values: the kind name matches the factory's name().
CollectorMetadata K3sCollector::metadata() const {
  return {"kubernetes", "K3S/Kubernetes Collector", "1.0.0"};
}

HealthStatus K3sCollector::health_check() {
  // Any failed request, whatever the cause, makes the collector unhealthy; the error text goes
  // into the status.
  auto namespaces = client_.get<api::List<api::Namespace>>(paths::kNamespacesFirst);
  if (!namespaces) return HealthStatus::unhealthy(fmt::format("Cannot reach K3S API: {}", namespaces.error().text));
  return HealthStatus::healthy();
}

// Holds nothing that needs releasing, so shutdown only logs and succeeds.
Result<void> K3sCollector::shutdown() {
  log_debug(kLogTarget, "K3S collector shutting down");
  return {};
}

// Nodes are listed before pods; a failed node list means no pod request is sent.
Result<std::vector<K3sNodeInfo>> K3sCollector::collect_nodes() {
  auto nodes = list_items<api::Node>(client_, paths::kNodes, "nodes");
  if (!nodes) return tl::unexpected(std::move(nodes.error()));
  // Every pod counts in its node's figures, ignored namespaces included.
  auto pods = list_items<api::Pod>(client_, paths::kPods, "pods");
  if (!pods) return tl::unexpected(std::move(pods.error()));
  return build_node_infos(*nodes, *pods);
}

// Lists pods again even within one collect(), so one collection sends the pods request twice.
Result<std::vector<K3sPodInfo>> K3sCollector::collect_pods() {
  auto pods = list_items<api::Pod>(client_, paths::kPods, "pods");
  if (!pods) return tl::unexpected(std::move(pods.error()));
  return build_pod_infos(*pods, ignore_namespaces_);
}

Result<std::vector<K3sDeploymentInfo>> K3sCollector::collect_deployments() {
  auto deployments = list_items<api::Deployment>(client_, paths::kDeployments, "deployments");
  if (!deployments) return tl::unexpected(std::move(deployments.error()));
  return build_deployment_infos(*deployments, ignore_namespaces_);
}

Result<std::vector<K3sEventInfo>> K3sCollector::collect_events() {
  auto events = list_items<api::Event>(client_, paths::kEvents, "events");
  if (!events) return tl::unexpected(std::move(events.error()));
  return build_event_infos(*events, ignore_namespaces_);
}

// The first failed step ends the collection, and the later steps send nothing. No partial document
// is built.
Result<nlohmann::json> K3sCollector::collect() {
  auto nodes = collect_nodes();
  if (!nodes) return tl::unexpected(std::move(nodes.error()));
  auto pods = collect_pods();
  if (!pods) return tl::unexpected(std::move(pods.error()));
  auto deployments = collect_deployments();
  if (!deployments) return tl::unexpected(std::move(deployments.error()));
  auto events = collect_events();
  if (!events) return tl::unexpected(std::move(events.error()));
  // The summary document gets the four record lists exactly as the steps built them.
  return build_cluster_document(*nodes, *pods, *deployments, *events);
}

K3sCollectorFactory::K3sCollectorFactory(std::filesystem::path marker) : marker_(std::move(marker)) {}

// A settings error comes back unchanged; the kubeconfig is read only once the settings are valid.
Result<std::unique_ptr<Collector>> K3sCollectorFactory::create(const nlohmann::json& settings,
                                                               const std::stop_token& stop) const {
  auto config = k3s_config_from_settings(settings);
  if (!config) return tl::unexpected(std::move(config.error()));
  return K3sCollector::create(*config, stop);
}

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool K3sCollectorFactory::is_available() const {
  std::error_code ec;
  return std::filesystem::exists(marker_, ec);
}

}  // namespace moxtrellan::collector::k3s
