/*
 * Serves a fake Docker Engine over a Unix socket. The constructor installs answer() as the
 * server's handler, and each request passes through answer(), which checks path overrides, the
 * method and an optional version prefix, then through route(), which hands off to the ping, list
 * or stats reply. Containers and overrides are shared between the test thread calling the mutators
 * and the server thread answering, so every access to them takes mutex_. answer() holds that lock
 * for the whole routing, so list_answer and stats_answer read containers_ without locking again.
 * engine_json builds every JSON reply and adds the Api-Version header.
 */
#include "collector/docker/fake_docker_api.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "support/text.hpp"

namespace moxtrellan::testkit {
namespace {

// "1.41" as a comparable pair; (0, 0) for anything else.
std::pair<unsigned, unsigned> version_pair(std::string_view text) {
  // Splits at the first dot, so "1.41" gives (1, 41), while "1" or "1.x" give (0, 0); an
  // unparsable prefix therefore compares as the lowest version and is never refused as too new.
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return {0, 0};
  const auto major = support::parse_u32(text.substr(0, dot));
  const auto minor = support::parse_u32(text.substr(dot + 1));
  if (!major || !minor) return {0, 0};
  return {*major, *minor};
}

}  // namespace

// Appends kHex[i % 16] for each missing position i, so the filler depends on the position, not on
// the prefix: docker_id("abc") gives "abc3456789abcdef0123..." up to 64 characters, and a prefix
// of 64 or more characters comes back unchanged.
std::string docker_id(std::string_view start) {
  std::string id(start);
  constexpr std::string_view kHex = "0123456789abcdef";
  for (std::size_t i = id.size(); i < 64; ++i) id += kHex[i % kHex.size()];
  return id;
}

FakeDockerEngine::FakeDockerEngine(const std::string& socket_path, std::string api_version)
    : api_version_(std::move(api_version)), server_(FakeHttpServerOptions{.unix_socket_path = socket_path}) {
  // The handler captures this; server_ is declared last, so it is built after the mutex,
  // containers and overrides that answer() reads and destroyed before them.
  server_.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

void FakeDockerEngine::add_container(FakeContainer container) {
  const std::lock_guard lock(mutex_);
  containers_.push_back(std::move(container));
}

void FakeDockerEngine::set_stats(const std::string& id, nlohmann::json stats) {
  const std::lock_guard lock(mutex_);
  for (auto& container : containers_) {
    // An id that matches no container changes nothing.
    if (container.id == id) container.stats = std::move(stats);
  }
}

void FakeDockerEngine::remove_container(const std::string& id) {
  const std::lock_guard lock(mutex_);
  // Removes every container with this id; an unknown id is a no-op.
  std::erase_if(containers_, [&](const FakeContainer& c) { return c.id == id; });
}

void FakeDockerEngine::override_path(std::string path, FakeResponse response) {
  const std::lock_guard lock(mutex_);
  // A later override for the same path replaces the earlier one.
  overrides_.insert_or_assign(std::move(path), std::move(response));
}

std::vector<std::string> FakeDockerEngine::targets() const {
  std::vector<std::string> out;
  // Reads only the server's recording, not the engine's own state, so it does not take mutex_.
  for (const auto& request : server_.requests()) out.push_back(request.target);
  return out;
}

FakeResponse FakeDockerEngine::engine_json(int status, const nlohmann::json& body) const {
  // The serialized body gets a trailing newline, and both headers are added to every JSON reply,
  // error replies included.
  auto response = FakeResponse::json(status, body.dump() + "\n");
  response.headers.emplace_back("Api-Version", api_version_);
  response.headers.emplace_back("Server", "Docker/27.3.1 (linux)");
  return response;
}

FakeResponse FakeDockerEngine::answer(const RecordedRequest& request) {
  const std::lock_guard lock(mutex_);
  const std::string path = request.path();
  // Overrides match the full path as sent, version prefix included, and come before any other
  // check, so they can answer non-GET requests and paths the router would reject.
  if (const auto it = overrides_.find(path); it != overrides_.end()) return it->second;
  // Past this point only GET is served; any other method gets 405.
  if (request.method != "GET") return engine_json(405, {{"message", "method not allowed"}});

  // An optional version prefix: "/v1.41/_ping" or "/_ping".
  std::string_view rest = path;
  // A prefix is taken only when "/v" is followed by a digit, so a path such as "/version" is
  // routed unchanged.
  if (rest.size() > 2 && rest.starts_with("/v") && rest[2] >= '0' && rest[2] <= '9') {
    const auto slash = rest.find('/', 1);
    // The version runs from index 2 to the next slash: "/v1.41/_ping" gives asked "1.41" and rest
    // "/_ping", while "/v1.41" alone leaves rest empty, which route answers with 404.
    const auto asked = rest.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
    // Pairs compare major first, then minor: with api_version_ "1.47", "1.50" is refused with 400,
    // while "1.9" passes because (1, 9) < (1, 47).
    if (version_pair(asked) > version_pair(api_version_)) {
      return engine_json(400, {{"message", "client version " + std::string(asked) +
                                               " is too new. Maximum supported API version is " + api_version_}});
    }
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  // route and its helpers run under the lock taken above.
  return route(rest, request.query());
}

FakeResponse FakeDockerEngine::route(std::string_view path, const Query& query) {
  // The ping reply is plain text rather than engine_json, so its Api-Version header is added here
  // by hand.
  if (path == "/_ping") {
    auto response = FakeResponse::text(200, "OK");
    response.headers.emplace_back("Api-Version", api_version_);
    response.headers.emplace_back("Builder-Version", "2");
    response.headers.emplace_back("Docker-Experimental", "false");
    response.headers.emplace_back("Ostype", "linux");
    return response;
  }
  if (path == "/containers/json") return list_answer(query);
  constexpr std::string_view kContainers = "/containers/";
  if (path.starts_with(kContainers) && path.ends_with("/stats")) {
    // The id lies between "/containers/" and the six characters of "/stats":
    // "/containers/abc/stats" gives "abc".
    return stats_answer(path.substr(kContainers.size(), path.size() - kContainers.size() - 6), query);
  }
  return engine_json(404, {{"message", "page not found"}});
}

FakeResponse FakeDockerEngine::list_answer(const Query& params) {
  // all counts only when given as "true" or "1"; any other value, or no value, lists running
  // containers only.
  const bool all = params.count("all") != 0 && (params.at("all") == "true" || params.at("all") == "1");
  std::vector<std::string> statuses;
  if (const auto it = params.find("filters"); it != params.end()) {
    // Parsing without exceptions turns malformed JSON into a discarded value, which is not an
    // object and so gets 400, as does a valid array or string.
    const auto filters = nlohmann::json::parse(it->second, nullptr, false);
    if (!filters.is_object()) return engine_json(400, {{"message", "invalid filter"}});
    if (filters.contains("status")) statuses = filters["status"].get<std::vector<std::string>>();
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& container : containers_) {
    // Without all, only running containers pass, and a status filter can narrow them further but
    // cannot bring back stopped ones: filtering on "exited" without all=true gives an empty list.
    if (!all && container.state != "running") continue;
    if (!statuses.empty() && std::find(statuses.begin(), statuses.end(), container.state) == statuses.end()) continue;
    list.push_back(list_entry(container));
  }
  return engine_json(200, list);
}

FakeResponse FakeDockerEngine::stats_answer(std::string_view id, const Query& params) {
  const auto it = std::find_if(containers_.begin(), containers_.end(), [&](const auto& c) { return c.id == id; });
  if (it == containers_.end()) return engine_json(404, {{"message", "No such container: " + std::string(id)}});
  // A replacement answer is returned as set, with no id, name or headers added.
  if (it->stats_response) return *it->stats_response;
  // A null stats object falls back to the example, and id and name are always overwritten; the
  // name is the first listed name, or an empty string when there is none.
  nlohmann::json stats = it->stats.is_null() ? example_stats() : it->stats;
  stats["id"] = it->id;
  stats["name"] = it->names.empty() ? "" : it->names.front();
  // One-shot needs both one-shot=true and stream=false, spelled exactly so; either one alone keeps
  // the sample as stored.
  const bool one_shot = params.count("one-shot") != 0 && params.at("one-shot") == "true" &&
                        params.count("stream") != 0 && params.at("stream") == "false";
  // Below API 1.41 the parameter has no effect, and the stored precpu_stats is sent unchanged.
  if (one_shot && version_pair(api_version_) >= std::pair<unsigned, unsigned>{1, 41}) {
    // No second sample is taken: the previous counters stay zero (and the fields that are
    // left out when empty are left out).
    stats["preread"] = "0001-01-01T00:00:00Z";
    // The assignment replaces the whole precpu_stats object, so percpu_usage, system_cpu_usage and
    // online_cpus from the stored sample are dropped.
    stats["precpu_stats"] = {
        {"cpu_usage", {{"total_usage", 0}, {"usage_in_kernelmode", 0}, {"usage_in_usermode", 0}}},
        {"throttling_data", {{"periods", 0}, {"throttled_periods", 0}, {"throttled_time", 0}}}};
  }
  return engine_json(200, stats);
}

nlohmann::json FakeDockerEngine::list_entry(const FakeContainer& container) {
  // Only Id, Names, Image, State and Status come from the container; the rest is fixed sample data
  // shared by every entry.
  nlohmann::json entry = {
      {"Id", container.id},
      {"Names", container.names},
      {"Image", container.image},
      {"ImageID", "sha256:d74508fb6632491cea586a1fd7d748dfc5274cd6fdfedee309ecdcbc2bf5cb82"},
      {"Command", "echo 1"},
      {"Created", 1367854155},
      {"State", container.state},
      {"Status", container.status},
      {"Ports", nlohmann::json::array({{{"PrivatePort", 2222}, {"PublicPort", 3333}, {"Type", "tcp"}}})},
      {"Labels", {{"com.example.vendor", "Acme"}, {"com.example.version", "1.0"}}},
      {"SizeRw", 12288},
      {"SizeRootFs", 0},
      {"HostConfig", {{"NetworkMode", "default"}, {"Annotations", {{"io.kubernetes.docker.type", "container"}}}}},
      {"NetworkSettings",
       {{"Networks",
         {{"bridge",
           {{"NetworkID", "7ea29fc1412292a2d7bba362f9253545fecdfa8ce9a6e37dd10ba8bee7129812"},
            {"Gateway", "172.17.0.1"},
            {"IPAddress", "172.17.0.2"},
            {"IPPrefixLen", 16},
            {"MacAddress", "02:42:ac:11:00:02"}}}}}}},
      {"Mounts", nlohmann::json::array()},
  };
  // Erasing a key that is not in the entry does nothing, so omit_keys may name keys the entry
  // lacks.
  for (const auto& key : container.omit_keys) entry.erase(key);
  return entry;
}

nlohmann::json FakeDockerEngine::example_stats() {
  // The raw string is parsed on every call, so each caller gets its own object and may change it.
  return nlohmann::json::parse(R"({
    "read": "2015-01-08T22:57:31.547920715Z",
    "preread": "2015-01-08T22:57:31.547920715Z",
    "pids_stats": {"current": 3},
    "networks": {
      "eth0": {"rx_bytes": 5338, "rx_dropped": 0, "rx_errors": 0, "rx_packets": 36,
               "tx_bytes": 648, "tx_dropped": 0, "tx_errors": 0, "tx_packets": 8},
      "eth5": {"rx_bytes": 4641, "rx_dropped": 0, "rx_errors": 0, "rx_packets": 26,
               "tx_bytes": 690, "tx_dropped": 0, "tx_errors": 0, "tx_packets": 9}
    },
    "memory_stats": {
      "stats": {"total_pgmajfault": 0, "cache": 0, "mapped_file": 0, "total_inactive_file": 0,
                "pgpgout": 414, "rss": 6537216, "total_mapped_file": 0, "writeback": 0},
      "max_usage": 6651904,
      "usage": 6537216,
      "failcnt": 0,
      "limit": 67108864
    },
    "blkio_stats": {
      "io_service_bytes_recursive": [
        {"major": 8, "minor": 0, "op": "Read", "value": 8192},
        {"major": 8, "minor": 0, "op": "Write", "value": 4096},
        {"major": 8, "minor": 0, "op": "Sync", "value": 12288},
        {"major": 8, "minor": 0, "op": "Async", "value": 0},
        {"major": 8, "minor": 0, "op": "Total", "value": 12288}
      ],
      "io_serviced_recursive": null
    },
    "cpu_stats": {
      "cpu_usage": {"percpu_usage": [8646879, 24472255, 36438778, 30657443],
                    "usage_in_usermode": 50000000, "total_usage": 100215355, "usage_in_kernelmode": 30000000},
      "system_cpu_usage": 739306590000000,
      "online_cpus": 4,
      "throttling_data": {"periods": 0, "throttled_periods": 0, "throttled_time": 0}
    },
    "precpu_stats": {
      "cpu_usage": {"percpu_usage": [8646879, 24350896, 36438778, 30657443],
                    "usage_in_usermode": 50000000, "total_usage": 100093996, "usage_in_kernelmode": 30000000},
      "system_cpu_usage": 9492140000000,
      "online_cpus": 4,
      "throttling_data": {"periods": 0, "throttled_periods": 0, "throttled_time": 0}
    }
  })");
}

}  // namespace moxtrellan::testkit
