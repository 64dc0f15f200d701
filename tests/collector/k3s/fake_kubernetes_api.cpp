/*
 * Serves Kubernetes-style list replies through the fake HTTP server: the constructor routes every
 * request to answer(), and the setters fill maps that answer() reads, all under one mutex.
 * answer() checks the bearer token and matches the path against the fixed table of five
 * collections. It then picks the first that applies of a canned reply, an endless list, a 403, or
 * a page of the stored items. Paging hands out continue tokens and records in tokens_ where each
 * resumes, so a request can only continue with a token given for the same collection. Helpers for
 * a minimal pod and a kubeconfig text follow.
 */
#include "collector/k3s/fake_kubernetes_api.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "collector/k3s/kubeconfig.hpp"

namespace moxtrellan::testkit {

namespace {

// resource keys the per-collection maps; path is matched exactly against the request path;
// api_version and list_kind are written into list replies; group is quoted in the 403 message.
struct Collection {
  const char* resource;
  const char* path;
  const char* api_version;
  const char* list_kind;
  const char* group;
};

// Any other path ends in 404 once past the token check.
constexpr Collection collections[] = {
    {"namespaces", "/api/v1/namespaces", "v1", "NamespaceList", ""},
    {"nodes", "/api/v1/nodes", "v1", "NodeList", ""},
    {"pods", "/api/v1/pods", "v1", "PodList", ""},
    {"events", "/api/v1/events", "v1", "EventList", ""},
    {"deployments", "/apis/apps/v1/deployments", "apps/v1", "DeploymentList", "apps"},
};

// An opaque token like the API's: URL-safe base64 without padding of a small JSON object.
std::string continue_token(const std::string& resource, std::size_t offset, std::size_t serial) {
  // Offset and serial vary the text, so two tokens for the same collection differ; the other
  // fields are fixed.
  const std::string plain = fmt::format(R"({{"v":"meta.k8s.io/v1","rv":48213,"start":"{}/{}","n":{}}})", resource,
                                        offset, serial);
  std::string token = collector::k3s::encode_base64(plain);
  // Standard base64 is turned into the URL-safe alphabet, so the token can stand in a query string
  // unescaped.
  for (char& c : token) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (token.ends_with('=')) token.pop_back();
  return token;
}

// The HTTP status and the Status body's "code" carry the same number.
FakeResponse status_reply(int code, const std::string& reason, const std::string& message) {
  const nlohmann::json status = {{"kind", "Status"},   {"apiVersion", "v1"}, {"metadata", nlohmann::json::object()},
                                 {"status", "Failure"}, {"message", message}, {"reason", reason},
                                 {"details", nlohmann::json::object()},     {"code", code}};
  return FakeResponse::json(code, status.dump());
}

}  // namespace

FakeKubernetesApi::FakeKubernetesApi() : FakeKubernetesApi(FakeHttpServerOptions{}) {}

FakeKubernetesApi::FakeKubernetesApi(FakeHttpServerOptions options) : server_(std::move(options)) {
  // The handler captures this. server_ is declared after all the state the handler reads, so it is
  // built after that state and destroyed before it.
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

// Adds to any count not yet used up, so repeated calls accumulate.
void FakeKubernetesApi::expire_continue_tokens(const std::string& resource, int count) {
  const std::lock_guard lock(mutex_);
  expiring_[resource] += count;
}

void FakeKubernetesApi::list_without_end(const std::string& resource, nlohmann::json item, std::size_t per_page,
                                         std::size_t token_cycle) {
  // The page body is built once, outside the lock. With per_page 0 a page holds no items but still
  // carries a continue token.
  std::string page_items;
  const std::string one = item.dump();
  for (std::size_t i = 0; i < per_page; ++i) page_items += (i == 0 ? "" : ",") + one;
  const std::lock_guard lock(mutex_);
  endless_[resource] = EndlessList{std::move(page_items), token_cycle};
}

// Reads the server's own request log and takes no lock on mutex_.
std::vector<std::string> FakeKubernetesApi::targets() const {
  std::vector<std::string> out;
  for (const auto& request : server_.requests()) out.push_back(request.target);
  return out;
}

FakeResponse FakeKubernetesApi::answer(const RecordedRequest& request) {
  // The whole answer runs under the lock, so the token map and counters change as one step per
  // request.
  const std::lock_guard lock(mutex_);
  // Checked before the path, so without the token even unknown paths get 401.
  if (token_) {
    const std::string* auth = request.header("Authorization");
    if (auth == nullptr || *auth != "Bearer " + *token_) return status_reply(401, "Unauthorized", "Unauthorized");
  }
  const std::string path = request.path();
  for (const auto& c : collections) {
    if (path != c.path) continue;
    if (request.method != "GET") return status_reply(405, "MethodNotAllowed", "the server does not allow this method");
    // A canned reply wins over the endless list, the forbid and the items, which are tried in that
    // order.
    if (auto reply = replies_.find(c.resource); reply != replies_.end()) return reply->second;
    if (auto endless = endless_.find(c.resource); endless != endless_.end()) {
      // One serial is shared by all endless collections. Without a cycle it makes every token new;
      // with token_cycle 3 the pages carry t0, t1, t2, t0, ..., so the fourth page repeats the
      // first token. These pages ignore limit and continue.
      const std::size_t serial = endless_pages_++;
      const std::string token = endless->second.token_cycle == 0
                                    ? continue_token(c.resource, serial, serial)
                                    : fmt::format("t{}", serial % endless->second.token_cycle);
      return FakeResponse::json(200, fmt::format(R"({{"kind":"{}","apiVersion":"{}","metadata":{{"continue":"{}"}},"items":[{}]}})",
                                                 c.list_kind, c.api_version, token, endless->second.page_items));
    }
    if (forbidden_.contains(c.resource)) {
      return status_reply(403, "Forbidden",
                          fmt::format("{} is forbidden: User \"system:serviceaccount:monitoring:agent\" cannot list "
                                      "resource \"{}\" in API group \"{}\" at the cluster scope",
                                      c.resource, c.resource, c.group));
    }
    const auto params = request.query();
    // Static, so the reference below stays valid for collections whose items were never set.
    static const nlohmann::json no_items = nlohmann::json::array();
    const auto found = items_.find(c.resource);
    const nlohmann::json& all = found != items_.end() ? found->second : no_items;
    std::size_t offset = 0;
    if (const auto token = params.find("continue"); token != params.end()) {
      // A token must have been given by this server for this same collection, or the reply is 400.
      const auto start = tokens_.find(token->second);
      if (start == tokens_.end() || start->second.resource != c.resource) {
        return status_reply(400, "BadRequest", "continue key is not valid: incorrect encoded start resourceVersion");
      }
      // Expiry is consulted only for a valid token and uses one unit per request; operator[] adds
      // a zero entry for collections never set to expire.
      if (expiring_[c.resource] > 0) {
        --expiring_[c.resource];
        return status_reply(410, "Expired",
                            "The provided continue parameter is too old to display a consistent list result. You "
                            "can start a new list without the continue parameter, or use the continue token in this "
                            "response to retrieve the remainder of the results. Continuing with the provided token "
                            "results in an inconsistent list - objects that were created, modified, or deleted "
                            "between the time the first chunk was returned and now may show up in the list.");
      }
      // Clamped in case the items were replaced by a shorter list after the token was given.
      offset = std::min(start->second.offset, all.size());
    }
    // Without a positive limit, the rest of the list goes in one page. With 1203 items and limit
    // 500, pages hold 500, 500 and 203; the first reports 703 remaining and a token that resumes
    // at 500.
    std::size_t count = all.size() - offset;
    if (const auto limit = params.find("limit"); limit != params.end() && std::stoul(limit->second) > 0) {
      count = std::min<std::size_t>(count, std::stoul(limit->second));
    }
    nlohmann::json metadata = {{"resourceVersion", "48213"}};
    if (offset + count < all.size()) {
      // tokens_.size() serves as the serial, so a second listing from the same offset gets a new
      // token; tokens are never removed, so old ones stay valid.
      const std::string token = continue_token(c.resource, offset + count, tokens_.size());
      tokens_[token] = PageStart{c.resource, offset + count};
      metadata["continue"] = token;
      metadata["remainingItemCount"] = all.size() - offset - count;
    }
    // Built as text: a page of a large list is written without a copy of every item.
    std::string body = fmt::format(R"({{"kind":"{}","apiVersion":"{}","metadata":{},"items":[)", c.list_kind,
                                   c.api_version, metadata.dump());
    for (std::size_t i = offset; i < offset + count; ++i) {
      if (i != offset) body += ',';
      body += all[i].dump();
    }
    body += "]}";
    return FakeResponse::json(200, std::move(body));
  }
  return status_reply(404, "NotFound", "the server could not find the requested resource");
}

nlohmann::json small_pod() {
  return {{"metadata", {{"name", "p"}, {"namespace", "default"}}},
          {"spec", {{"nodeName", "k3s-server-1"}}},
          {"status", {{"phase", "Running"}}}};
}

std::string make_kubeconfig(const std::string& server, const std::vector<std::string>& user_lines,
                            const std::vector<std::string>& cluster_lines) {
  std::string yaml = "apiVersion: v1\nkind: Config\nclusters:\n- name: default\n  cluster:\n";
  yaml += fmt::format("    server: {}\n", server);
  for (const auto& line : cluster_lines) yaml += "    " + line + "\n";
  yaml += "contexts:\n- name: default\n  context:\n    cluster: default\n    user: default\n";
  yaml += "current-context: default\npreferences: {}\nusers:\n- name: default\n  user:\n";
  // With no user lines the user is written as "{}", so the entry stays a mapping.
  if (user_lines.empty()) yaml += "    {}\n";
  for (const auto& line : user_lines) yaml += "    " + line + "\n";
  return yaml;
}

}  // namespace moxtrellan::testkit
