/*
 * Serves requests for FakeKubernetesApi. The constructor installs a handler that calls answer for
 * each request. answer takes the mutex, checks the bearer token, strips the query and looks the
 * path up in a fixed table of collections. It then sends a set reply, a 403 Status or a list
 * object built from the stored items. The setters fill the same maps under the same mutex, so a
 * test may change them while the server thread is answering. make_kubeconfig builds a kubeconfig
 * text with one cluster, one context and one user.
 */
#include "support/fake_kubernetes_api.hpp"

#include <fmt/format.h>

namespace moxtrellan::testkit {

namespace {

// One row of the collection table. resource is the key into the setters' maps, and path is
// compared exactly with the request path. api_version, list_kind and group only fill in the reply.
struct Collection {
  const char* resource;
  const char* path;
  const char* api_version;
  const char* list_kind;
  const char* group;
};

// Only these five paths are answered; any other path, such as a per-namespace or named-object
// path, falls through to 404 in answer.
constexpr Collection collections[] = {
    {"namespaces", "/api/v1/namespaces", "v1", "NamespaceList", ""},
    {"nodes", "/api/v1/nodes", "v1", "NodeList", ""},
    {"pods", "/api/v1/pods", "v1", "PodList", ""},
    {"events", "/api/v1/events", "v1", "EventList", ""},
    {"deployments", "/apis/apps/v1/deployments", "apps/v1", "DeploymentList", "apps"},
};

// Builds a Kubernetes Status object and sends it with the same HTTP status: code 404 gives a 404
// reply whose body holds "code":404 and status "Failure".
FakeResponse status_reply(int code, const std::string& reason, const std::string& message) {
  const nlohmann::json status = {{"kind", "Status"},   {"apiVersion", "v1"}, {"metadata", nlohmann::json::object()},
                                 {"status", "Failure"}, {"message", message}, {"reason", reason},
                                 {"details", nlohmann::json::object()},     {"code", code}};
  return FakeResponse::json(code, status.dump());
}

}  // namespace

FakeKubernetesApi::FakeKubernetesApi() : FakeKubernetesApi(FakeHttpServerOptions{}) {}

FakeKubernetesApi::FakeKubernetesApi(FakeHttpServerOptions options) : server_(std::move(options)) {
  // The handler captures this. server_ is declared after the mutex and the maps, so it is
  // destroyed before them.
  server_.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

void FakeKubernetesApi::set_items(const std::string& resource, nlohmann::json items) {
  const std::lock_guard lock(mutex_);
  items_[resource] = std::move(items);
}

void FakeKubernetesApi::forbid(const std::string& resource) {
  const std::lock_guard lock(mutex_);
  forbidden_.insert(resource);
}

void FakeKubernetesApi::set_reply(const std::string& resource, FakeResponse reply) {
  const std::lock_guard lock(mutex_);
  replies_[resource] = std::move(reply);
}

void FakeKubernetesApi::require_token(std::string token) {
  const std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

std::vector<std::string> FakeKubernetesApi::targets() const {
  std::vector<std::string> out;
  for (const auto& request : server_.requests()) out.push_back(request.target);
  return out;
}

FakeResponse FakeKubernetesApi::answer(const RecordedRequest& request) {
  const std::lock_guard lock(mutex_);
  // The token is checked before any path matching, so once a token is required even unknown paths
  // answer 401 rather than 404.
  if (token_) {
    const std::string* auth = request.header("Authorization");
    if (auth == nullptr || *auth != "Bearer " + *token_) return status_reply(401, "Unauthorized", "Unauthorized");
  }
  // The query is dropped before matching, so "/api/v1/pods?limit=500" matches "/api/v1/pods". With
  // no '?', find returns npos and substr keeps the whole target.
  const std::string path = request.target.substr(0, request.target.find('?'));
  for (const auto& c : collections) {
    if (path != c.path) continue;
    // The method is checked first, so a non-GET request gets 405 even when a reply or forbid is
    // set for the collection.
    if (request.method != "GET") return status_reply(405, "MethodNotAllowed", "the server does not allow this method");
    // A set reply wins over forbid and over items.
    if (auto reply = replies_.find(c.resource); reply != replies_.end()) return reply->second;
    if (forbidden_.contains(c.resource)) {
      return status_reply(403, "Forbidden",
                          fmt::format("{} is forbidden: User \"system:serviceaccount:monitoring:agent\" cannot list "
                                      "resource \"{}\" in API group \"{}\" at the cluster scope",
                                      c.resource, c.resource, c.group));
    }
    // A collection with no items set lists as an empty array. operator[] is only reached when the
    // key exists, so it adds no entry.
    auto items = items_.contains(c.resource) ? items_[c.resource] : nlohmann::json::array();
    const nlohmann::json list = {{"kind", c.list_kind},
                                 {"apiVersion", c.api_version},
                                 {"metadata", {{"resourceVersion", "48213"}}},
                                 {"items", std::move(items)}};
    return FakeResponse::json(200, list.dump());
  }
  return status_reply(404, "NotFound", "the server could not find the requested resource");
}

// Cluster lines follow the server line and user lines follow "user:". With no user lines the user
// is written as "{}", so that entry is not left empty.
std::string make_kubeconfig(const std::string& server, const std::vector<std::string>& user_lines,
                            const std::vector<std::string>& cluster_lines) {
  std::string yaml = "apiVersion: v1\nkind: Config\nclusters:\n- name: default\n  cluster:\n";
  yaml += fmt::format("    server: {}\n", server);
  for (const auto& line : cluster_lines) yaml += "    " + line + "\n";
  yaml += "contexts:\n- name: default\n  context:\n    cluster: default\n    user: default\n";
  yaml += "current-context: default\npreferences: {}\nusers:\n- name: default\n  user:\n";
  if (user_lines.empty()) yaml += "    {}\n";
  for (const auto& line : user_lines) yaml += "    " + line + "\n";
  return yaml;
}

}  // namespace moxtrellan::testkit
