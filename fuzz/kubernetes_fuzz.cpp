// Kubernetes list replies and quantities: up to four bodies separated by "~~~~" (nodes,
// pods, deployments, events) read as the collector reads its replies; the records built
// from them and the cluster document read back as JSON.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/k3s/api_records.hpp"
#include "collector/k3s/deployments_events.hpp"
#include "collector/k3s/nodes_pods.hpp"
#include "collector/k3s/quantity.hpp"
#include "collector/k3s/summary.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "support/json_text.hpp"
#include "support/text.hpp"

using namespace moxtrellan;
using namespace moxtrellan::collector::k3s;

namespace {

template <typename T>
std::vector<T> items_of(const std::string& body) {
  auto value = support::parse_json(body);
  if (!value) return {};
  auto list = support::read_record<api::List<T>>(*value);
  if (!list) return {};
  return std::move(list->items);
}

// A plain number of up to 18 digits is that many bytes; of up to 12 digits, that many
// CPUs (CPU quantities are computed in doubles, exact up to there).
void check_quantities(const std::string& text) {
  const auto cpu = parse_cpu_quantity(text);
  const auto memory = parse_memory_quantity(text);
  (void)support::parse_i32(text);
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return;
  const auto n = std::stoll(text);
  fuzz::check(memory == n, "a plain number of bytes reads as another", text);
  fuzz::check(support::parse_i64(text) == n, "a decimal number reads as another", text);
  if (text.size() <= 12) fuzz::check(cpu == n * 1000, "a plain number of CPUs reads as another", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), "~~~~", 4);
  const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string("{\"items\":[]}"); };
  for (const auto& p : parts) check_quantities(p);

  const auto nodes = items_of<api::Node>(part(0));
  const auto pods = items_of<api::Pod>(part(1));
  const auto deployments = items_of<api::Deployment>(part(2));
  const auto events = items_of<api::Event>(part(3));
  const std::vector<std::string> ignored{"kube-system"};

  const auto node_infos = build_node_infos(nodes, pods);
  const auto pod_infos = build_pod_infos(pods, ignored);
  const auto deployment_infos = build_deployment_infos(deployments, ignored);
  const auto event_infos = build_event_infos(events, ignored);
  fuzz::check(event_infos.size() <= kMaxReportedEvents, "more events than the limit");
  fuzz::expect_reads_back(build_cluster_document(node_infos, pod_infos, deployment_infos, event_infos));
  return 0;
}
