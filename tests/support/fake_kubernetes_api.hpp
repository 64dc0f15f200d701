#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.hpp"

namespace moxtrellan::testkit {

// A Kubernetes API server for tests: answers the cluster-wide list requests of the
// core v1 collections namespaces, nodes, pods and events and of the apps v1
// deployments with list objects shaped like the API's own, and an error status with
// a Status object otherwise. Plain HTTP, or TLS with the server's options.
class FakeKubernetesApi {
 public:
  FakeKubernetesApi();
  explicit FakeKubernetesApi(FakeHttpServerOptions options);

  // The items of a collection ("namespaces", "nodes", "pods", "deployments", "events").
  void set_items(const std::string& resource, nlohmann::json items);
  // The collection answers 403 Forbidden, as for credentials without the right to list it.
  void forbid(const std::string& resource);
  // The collection answers with this reply instead.
  void set_reply(const std::string& resource, FakeResponse reply);
  // Requests without "Authorization: Bearer <token>" get 401 Unauthorized.
  void require_token(std::string token);

  std::string url() const { return server_.url(); }
  FakeHttpServer& server() { return server_; }
  // The request targets (path and query) in arrival order.
  std::vector<std::string> targets() const;

 private:
  FakeResponse answer(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, nlohmann::json> items_;
  std::set<std::string> forbidden_;
  std::map<std::string, FakeResponse> replies_;
  std::optional<std::string> token_;
  FakeHttpServer server_;
};

// A kubeconfig whose current context "default" reaches `server`. The user's entries
// ("token: ...", "client-certificate-data: ...") are given as YAML lines, indented by
// four blanks; the cluster's extra entries likewise.
std::string make_kubeconfig(const std::string& server, const std::vector<std::string>& user_lines = {},
                            const std::vector<std::string>& cluster_lines = {});

}  // namespace moxtrellan::testkit
