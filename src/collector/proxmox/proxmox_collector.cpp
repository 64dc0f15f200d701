/*
 * Watches the QEMU virtual machines of one Proxmox VE node. create builds the API client, settles
 * the node (the configured one, the only one, the one named like this machine, or the first) and
 * probes its VM list once, so failures there are initialization errors. collect lists the VMs,
 * reads the status of each kept VM and, for running ones, the guest agent's file systems, then
 * hands the figures to node_summary. A VM whose status cannot be read is logged and left out
 * instead of failing the cycle. The stop token goes to the client and is also checked between VMs.
 */
#include "collector/proxmox/proxmox_collector.hpp"

#include <vector>

#include <fmt/format.h>

#include "collector/proxmox/api_records.hpp"
#include "collector/proxmox/log_target.hpp"
#include "collector/proxmox/vm_metrics.hpp"
#include "logging/logging.hpp"
#include "support/host_name.hpp"
#include "support/http_status.hpp"
#include "support/utf8.hpp"
#include "version.hpp"

namespace moxtrellan::collector::proxmox {

namespace {

// A host name that cannot be read becomes the empty string rather than an error, so the choice of
// node goes on.
std::string system_host_name() { return support::read_host_name().value_or(std::string()); }

// The node whose VMs are watched: the configured one, else one from the node list.
Result<std::string> choose_node(ProxmoxApi& api, const ProxmoxConfig& config, const ProxmoxEnvironment& environment) {
  // A configured node is used without checking that it exists; the VM-list probe in create is what
  // fails for a wrong name.
  if (!config.node.empty()) return config.node;

  // The four checks run in order: transport failure, non-2xx status, a body that could not be
  // read, then JSON that does not decode. Each is an initialization error, since this runs only
  // from create.
  auto response = api.get(nodes_path());
  if (!response) {
    return tl::unexpected(CollectorError::init(fmt::format("Failed to fetch nodes: {}", response.error().display())));
  }
  if (!response->is_success()) {
    return tl::unexpected(
        CollectorError::init(fmt::format("Proxmox nodes API error: {}", status_error_text(*response))));
  }
  if (response->body_error) {
    return tl::unexpected(
        CollectorError::init(fmt::format("Failed to parse nodes response: {}", response->body_error->display())));
  }
  auto nodes = decode_node_list(response->body);
  if (!nodes) {
    return tl::unexpected(CollectorError::init(fmt::format("Failed to parse nodes response: {}", nodes.error())));
  }

  // A single node is taken without comparing names, so a host name that differs from it does not
  // matter.
  if (nodes->size() == 1) {
    log_debug(kLogTarget, "Auto-detected Proxmox node: {}", support::log_excerpt(nodes->front().node));
    return nodes->front().node;
  }
  // With two or more nodes (or none), the host name decides by exact, case-sensitive match, e.g.
  // host "pve2" with nodes pve1 and pve2 picks pve2.
  const std::string host_name = environment.host_name ? environment.host_name() : system_host_name();
  for (const auto& node : *nodes) {
    if (node.node == host_name) {
      log_debug(kLogTarget, "Matched Proxmox node by hostname: {}", support::log_excerpt(node.node));
      return node.node;
    }
  }
  // Checked only after the loop: an empty list has nothing to match, so it must end here before
  // front() is reached below.
  if (nodes->empty()) return tl::unexpected(CollectorError::init("No Proxmox nodes found"));
  // No match among several nodes is a warning, not an error, e.g. host "backup" with nodes pve1
  // and pve2 picks pve1.
  log_warn(kLogTarget, "Could not match hostname '{}' to a Proxmox node, using first node: {}",
           support::log_text(host_name),
           support::log_excerpt(nodes->front().node));
  return nodes->front().node;
}

// The current status of one VM, or why it cannot be read.
Result<ProxmoxVmStatus> read_vm_status(ProxmoxApi& api, const std::string& node, std::uint64_t vmid) {
  // Unlike the errors of choose_node these are collection errors; collect turns them into a
  // warning and skips the VM.
  auto response = api.get(vm_status_path(node, vmid));
  if (!response) {
    return tl::unexpected(
        CollectorError::collection(fmt::format("Failed to get VM {} status: {}", vmid, response.error().display())));
  }
  if (!response->is_success()) {
    return tl::unexpected(
        CollectorError::collection(fmt::format("Proxmox VM {} status error: {}", vmid, status_error_text(*response))));
  }
  if (response->body_error) {
    return tl::unexpected(CollectorError::collection(
        fmt::format("Failed to parse VM {} status: {}", vmid, response->body_error->display())));
  }
  auto status = decode_vm_status(response->body);
  if (!status) {
    return tl::unexpected(
        CollectorError::collection(fmt::format("Failed to parse VM {} status: {}", vmid, status.error())));
  }
  return std::move(*status);
}

// The guest agent's file-system totals; nothing on any failure.
std::optional<GuestDiskTotals> read_guest_disks(ProxmoxApi& api, const std::string& node, std::uint64_t vmid) {
  auto response = api.get(guest_fs_info_path(node, vmid));
  // Any failure gives nothing, so vm_metrics falls back to the disk figures of the VM status.
  if (!response || !response->is_success() || response->body_error) return std::nullopt;
  auto info = decode_fs_info(response->body);
  if (!info) return std::nullopt;
  return guest_disk_totals(*info);
}

}  // namespace

ProxmoxCollector::ProxmoxCollector(Key, ProxmoxConfig config, ProxmoxApi api, std::string node, std::stop_token stop)
    : config_(std::move(config)), api_(std::move(api)), node_(std::move(node)), stop_(std::move(stop)) {}

Result<std::unique_ptr<ProxmoxCollector>> ProxmoxCollector::create(ProxmoxConfig config,
                                                                   ProxmoxEnvironment environment,
                                                                   std::stop_token stop) {
  auto api = ProxmoxApi::create(config, environment.ca_pem, stop);
  if (!api) {
    return tl::unexpected(CollectorError::init(fmt::format("Failed to build HTTP client: {}", api.error().display())));
  }
  auto node = choose_node(*api, config, environment);
  if (!node) return tl::unexpected(std::move(node.error()));

  // Only the status of the VM list matters here: it confirms the token and the node name before
  // the collector exists, and the body of a successful reply is not read.
  auto probe = api->get(vm_list_path(*node), support::BodyMode::SkipOnSuccess);
  if (!probe) {
    return tl::unexpected(
        CollectorError::init(fmt::format("Failed to connect to Proxmox API: {}", probe.error().display())));
  }
  if (!probe->is_success()) {
    return tl::unexpected(CollectorError::init(fmt::format("Proxmox API error: {}", status_error_text(*probe))));
  }
  log_debug(kLogTarget, "Connected to Proxmox at {} (node: {})", api->base_url(), support::log_excerpt(*node));
  return std::make_unique<ProxmoxCollector>(Key{}, std::move(config), std::move(*api), std::move(*node),
                                            std::move(stop));
}

CollectorMetadata ProxmoxCollector::metadata() const { return {"proxmox", "Proxmox VMs", std::string(kAgentVersion)}; }

Result<nlohmann::json> ProxmoxCollector::collect() {
  // The node fixed at creation is used every cycle; it is not chosen again.
  auto response = api_.get(vm_list_path(node_));
  if (!response) {
    return tl::unexpected(CollectorError::collection(fmt::format("Failed to list VMs: {}", response.error().display())));
  }
  // Failures of the list request fail the whole cycle, unlike failures of a single VM's status.
  if (!response->is_success()) {
    return tl::unexpected(CollectorError::collection(fmt::format("Proxmox API error: {}", status_error_text(*response))));
  }
  if (response->body_error) {
    return tl::unexpected(
        CollectorError::collection(fmt::format("Failed to parse VMs: {}", response->body_error->display())));
  }
  auto entries = decode_vm_list(response->body);
  if (!entries) return tl::unexpected(CollectorError::collection(fmt::format("Failed to parse VMs: {}", entries.error())));

  std::vector<ProxmoxVmMetrics> vms;
  for (const auto& entry : *entries) {
    // Checked before each VM's requests, so a stop abandons the cycle between VMs; VMs already
    // read are dropped with it.
    if (stop_.stop_requested()) return tl::unexpected(collection_abandoned());
    // Templates, stopped VMs when include_stopped is off, and ignored IDs are skipped before any
    // status request is made.
    if (is_skipped(entry, config_.include_stopped, config_.ignore_vmids)) continue;
    auto status = read_vm_status(api_, node_, entry.vmid);
    if (!status) {
      log_warn(kLogTarget, "Failed to get status for VM {} ({}): {}", entry.vmid, support::log_excerpt(entry.name),
               status.error().display());
      continue;
    }
    // Guest file systems are asked only of running VMs; a stopped one keeps the maxdisk and disk
    // figures of its status.
    const auto guest = is_running(entry) ? read_guest_disks(api_, node_, entry.vmid) : std::nullopt;
    vms.push_back(vm_metrics(entry, *status, guest));
  }
  // With every VM skipped or failed, the summary still succeeds, with an empty list and zero
  // counts.
  return node_summary(node_, vms);
}

HealthStatus ProxmoxCollector::health_check() {
  // Only reachability and a 2xx status of /version count. The body is not read, and a non-2xx
  // answer shows the code with its reason text.
  auto response = api_.get(version_path(), support::BodyMode::SkipOnSuccess);
  if (!response) return HealthStatus::unhealthy(fmt::format("Proxmox not reachable: {}", response.error().display()));
  if (!response->is_success()) {
    return HealthStatus::unhealthy(fmt::format("Proxmox API returned {}", support::status_display(response->status)));
  }
  return HealthStatus::healthy();
}

Result<void> ProxmoxCollector::shutdown() {
  log_debug(kLogTarget, "Proxmox collector shutting down");
  return {};
}

Result<std::unique_ptr<Collector>> ProxmoxCollectorFactory::create(const nlohmann::json& settings,
                                                                   const std::stop_token& stop) const {
  // Settings that do not fit fail here, before any request is made.
  auto config = proxmox_config_from_settings(settings);
  if (!config) return tl::unexpected(std::move(config.error()));
  return ProxmoxCollector::create(std::move(*config), environment_, stop);
}

}  // namespace moxtrellan::collector::proxmox
