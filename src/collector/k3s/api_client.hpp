#pragma once
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include <tl/expected.hpp>

#include "collector/k3s/api_records.hpp"
#include "collector/k3s/kubeconfig.hpp"
#include "support/http_client.hpp"
#include "support/json_text.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::k3s {

// Paths of the API's collections (cluster-wide lists).
namespace paths {
inline constexpr std::string_view kNamespacesFirst = "/api/v1/namespaces?limit=1";
inline constexpr std::string_view kNodes = "/api/v1/nodes";
inline constexpr std::string_view kPods = "/api/v1/pods";
inline constexpr std::string_view kDeployments = "/apis/apps/v1/deployments";
inline constexpr std::string_view kEvents = "/api/v1/events";
}  // namespace paths

// Items asked for per page of a list.
inline constexpr std::size_t kListPageSize = 500;
// Where a list that does not end is given up: the pages it may take, and the items it may
// hold (the API's own scale limit for pods in one cluster).
inline constexpr std::size_t kMaxListPages = 1000;
inline constexpr std::size_t kMaxListItems = 150000;

// The continue tokens one list has sent, kept as 64-bit hashes so that a server handing
// out huge tokens cannot make the set large; a collision (about 1 in 10^13 for a thousand
// tokens) would only give a list up early.
class ContinueTokens {
 public:
  // False when the token was sent before.
  bool insert(std::string_view token);
  void clear() { hashes_.clear(); }

 private:
  std::unordered_set<std::size_t> hashes_;
};

// Why a request gave nothing: the text, and the API's error status when it answered with
// one (0 otherwise).
struct ApiFailure {
  std::string text;
  long status = 0;
};

// The path of one page of a collection: `limit`, and `continue` with the token of the page
// before when there is one.
std::string page_path(std::string_view collection, std::string_view continue_token);

// A client of one cluster's Kubernetes API: GET requests to the server of a
// kubeconfig context, with its certificates and credentials. Error texts never hold
// a credential, and what they quote of a reply is cut to the size of a log line.
class KubeApiClient {
 public:
  // An error is the HTTP client's set-up text (PEM material it refuses, ...). Once `stop`
  // is requested, no request starts and one under way is abandoned, so a list ends too.
  static tl::expected<KubeApiClient, std::string> create(const ClusterConnection& connection,
                                                         std::stop_token stop = {});

  // The body of a successful GET of `path` (path and query), or why there is none:
  // no answer, an error status of the API, a body that could not be read.
  tl::expected<std::string, ApiFailure> get_text(std::string_view path);

  // A GET whose reply is read as T. A reply that does not decode is logged at WARN with
  // the path, the decoding error and the reply's size (never its text).
  template <typename T>
  tl::expected<T, ApiFailure> get(std::string_view path) {
    auto body = get_text(path);
    if (!body) return tl::unexpected(std::move(body.error()));
    const auto size = body->size();
    auto value = support::parse_json(*body);
    // The reply's text is not needed once it is read: a page's memory goes before the next.
    std::string().swap(*body);
    if (!value) return tl::unexpected(decode_failure(path, size, value.error()));
    auto record = support::read_record<T>(*value);
    if (!record) return tl::unexpected(decode_failure(path, size, describe(record.error())));
    return std::move(*record);
  }

  // Every item of a collection, asked for in pages of kListPageSize and joined in order.
  // A continue token that has expired (410 Gone) starts the list again, once. A list that
  // does not end is given up: at kMaxListPages pages, past kMaxListItems items, or when
  // the API hands back a continue token that this list has already sent.
  template <typename T>
  tl::expected<std::vector<T>, std::string> list(std::string_view collection) {
    std::vector<T> items;
    std::string token;
    ContinueTokens sent;
    bool restarted = false;
    for (std::size_t pages = 0;; ++pages) {
      if (pages == kMaxListPages) return tl::unexpected(fmt::format("the list did not end within {} pages", pages));
      auto page = get<api::List<T>>(page_path(collection, token));
      if (!page) {
        if (page.error().status == 410 && !token.empty() && !restarted) {
          restarted = true;
          items.clear();
          token.clear();
          sent.clear();
          continue;
        }
        return tl::unexpected(std::move(page.error().text));
      }
      if (page->items.size() > kMaxListItems - items.size()) {
        return tl::unexpected(fmt::format("the list holds more than {} items", kMaxListItems));
      }
      items.insert(items.end(), std::make_move_iterator(page->items.begin()),
                   std::make_move_iterator(page->items.end()));
      std::string next = page->metadata.continue_.value_or("");
      if (next.empty()) return items;
      if (!sent.insert(next)) {
        return tl::unexpected(std::string("the API gave a continue token that this list has already used"));
      }
      token = std::move(next);
    }
  }

 private:
  KubeApiClient(support::HttpClient http, std::string server, std::string authorization);
  static std::string describe(const support::ReadError& error);
  static ApiFailure decode_failure(std::string_view path, std::size_t size, const std::string& error);

  support::HttpClient http_;
  std::string server_;
  std::string authorization_;
};

}  // namespace moxtrellan::collector::k3s
