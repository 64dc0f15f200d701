#pragma once
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "collector/k3s/kubeconfig.hpp"
#include "support/http_client.hpp"
#include "support/json_text.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::k3s {

// Paths of the API's collections (cluster-wide lists).
namespace paths {
inline constexpr std::string_view namespaces_first = "/api/v1/namespaces?limit=1";
inline constexpr std::string_view nodes = "/api/v1/nodes";
inline constexpr std::string_view pods = "/api/v1/pods";
inline constexpr std::string_view deployments = "/apis/apps/v1/deployments";
inline constexpr std::string_view events = "/api/v1/events";
}  // namespace paths

// A client of one cluster's Kubernetes API: GET requests to the server of a
// kubeconfig context, with its certificates and credentials. Error texts never hold
// a credential.
class KubeApiClient {
 public:
  // An error is the HTTP client's set-up text (PEM material it refuses, ...).
  static tl::expected<KubeApiClient, std::string> create(const ClusterConnection& connection);

  // The body of a successful GET of `path` (path and query), or why there is none:
  // no answer, an error status of the API, a body that could not be read.
  tl::expected<std::string, std::string> get_text(std::string_view path);

  // A GET whose reply is read as T. A reply that does not decode is logged at WARN
  // with its text and the decoding error.
  template <typename T>
  tl::expected<T, std::string> get(std::string_view path) {
    auto body = get_text(path);
    if (!body) return tl::unexpected(std::move(body.error()));
    auto value = support::parse_json(*body);
    if (!value) return tl::unexpected(decode_failure(path, *body, value.error()));
    auto record = support::read_record<T>(*value);
    if (!record) return tl::unexpected(decode_failure(path, *body, describe(record.error())));
    return std::move(*record);
  }

 private:
  KubeApiClient(support::HttpClient http, std::string server, std::string authorization);
  static std::string describe(const support::ReadError& error);
  static std::string decode_failure(std::string_view path, const std::string& body, const std::string& error);

  support::HttpClient http_;
  std::string server_;
  std::string authorization_;
};

}  // namespace moxtrellan::collector::k3s
