#pragma once
#include <map>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/fake_http_server.hpp"

namespace moxtrellan::testkit {

// A Kubernetes API server for tests: answers the cluster-wide list requests of the
// core v1 collections namespaces, nodes, pods and events and of the apps v1
// deployments with list objects shaped like the API's own, and an error status with
// a Status object otherwise. Plain HTTP, or TLS with the server's options.
//
// Lists are paged as the API pages them: with "limit" a reply holds at most that many
// items and, when more remain, "metadata.continue" (an opaque token) and
// "metadata.remainingItemCount"; the next page is asked for with "continue". A token that
// the server did not give is refused with 400, an expired one with 410 Gone.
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
  // The next `count` requests of the collection that carry a continue token find it
  // expired (410 Gone), as when a list is continued after the server compacted its history.
  void expire_continue_tokens(const std::string& resource, int count = 1);
  // The collection never ends: every page holds `per_page` copies of `item` and a continue
  // token, a new one each time, or when `token_cycle` is given the tokens "t0", "t1", ...
  // over and over, that many of them.
  void list_without_end(const std::string& resource, nlohmann::json item, std::size_t per_page,
                        std::size_t token_cycle = 0);

  std::string url() const { return server_.url(); }
  FakeHttpServer& server() { return server_; }
  // The request targets (path and query) in arrival order.
  std::vector<std::string> targets() const;

 private:
  struct PageStart {
    std::string resource;
    std::size_t offset = 0;
  };

  FakeResponse answer(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, PageStart> tokens_;  // every continue token given, and where it goes on
  std::map<std::string, int> expiring_;
  std::map<std::string, nlohmann::json> items_;
  std::set<std::string> forbidden_;
  std::map<std::string, FakeResponse> replies_;
  struct EndlessList {
    std::string page_items;  // the items of one page as JSON text, without brackets
    std::size_t token_cycle = 0;
  };
  std::map<std::string, EndlessList> endless_;
  std::size_t endless_pages_ = 0;
  std::optional<std::string> token_;
  FakeHttpServer server_;
};

// A pod with no more than a name, a namespace, a node ("k3s-server-1") and a phase: the
// smallest item of a long list.
nlohmann::json small_pod();

// A kubeconfig whose current context "default" reaches `server`. The user's entries
// ("token: ...", "client-certificate-data: ...") are given as YAML lines, indented by
// four blanks; the cluster's extra entries likewise.
std::string make_kubeconfig(const std::string& server, const std::vector<std::string>& user_lines = {},
                            const std::vector<std::string>& cluster_lines = {});

}  // namespace moxtrellan::testkit
