/*
 * Implements the non-template part of the Kubernetes API client. create builds an HTTP client from
 * a cluster connection's TLS material and credential. get_text is the only place a request is
 * sent: one GET whose every failure becomes an ApiFailure, keeping the HTTP status where the API
 * answered. The templates get and list in the header decode its body, report decode errors through
 * describe and decode_failure, build page paths with page_path, and track tokens with
 * ContinueTokens.
 */
#include "collector/k3s/api_client.hpp"

#include <functional>
#include <optional>

#include <fmt/format.h>

#include "collector/k3s/log_target.hpp"
#include "logging/logging.hpp"
#include "support/percent_encode.hpp"
#include "support/utf8.hpp"
#include "version.hpp"

namespace moxtrellan::collector::k3s {

namespace {

// The Status object that the API answers with an error status.
struct ApiStatus {
  std::optional<std::string> message;
};

// A Status object without "message" still reads, and status_error then falls back to the bare
// status.
support::ReadResult read_value(const support::Input& in, ApiStatus& out) {
  return support::RecordReader(in, "Status").optional("message", out.message).finish();
}

// The API's message is quoted only when the body parses and carries one; otherwise the text is
// just "API error" and the status.
ApiFailure status_error(const support::HttpResponse& response) {
  const std::string status = support::status_display(response.status);
  if (auto value = support::parse_json(response.body)) {
    if (auto api_status = support::read_record<ApiStatus>(*value); api_status && api_status->message) {
      return {fmt::format("API error {}: {}", status, support::log_excerpt(*api_status->message)), response.status};
    }
  }
  return {fmt::format("API error {}", status), response.status};
}

}  // namespace

bool ContinueTokens::insert(std::string_view token) {
  // Only the hash is kept, so two different tokens with the same hash count as a repeat.
  return hashes_.insert(std::hash<std::string_view>{}(token)).second;
}

// The first page has no continue parameter. For example, ("/api/v1/pods", "") gives
// "/api/v1/pods?limit=500", and a later page adds "&continue=" and the encoded token.
std::string page_path(std::string_view collection, std::string_view continue_token) {
  if (continue_token.empty()) return fmt::format("{}?limit={}", collection, kListPageSize);
  return fmt::format("{}?limit={}&continue={}", collection, kListPageSize, support::percent_encode(continue_token));
}

KubeApiClient::KubeApiClient(support::HttpClient http, std::string server, std::string authorization)
    : http_(std::move(http)), server_(std::move(server)), authorization_(std::move(authorization)) {}

tl::expected<KubeApiClient, std::string> KubeApiClient::create(const ClusterConnection& connection,
                                                               std::stop_token stop) {
  // The kubeconfig's certificates, key and insecure flag go to the HTTP client, so every request
  // of this client uses them.
  support::HttpClientOptions options;
  options.stop = std::move(stop);
  options.accept_invalid_certs = connection.insecure;
  options.ca_pem = connection.ca_pem;
  options.client_cert_pem = connection.client_cert_pem;
  options.client_key_pem = connection.client_key_pem;
  options.user_agent = fmt::format("moxtrellan-agent/{}", kAgentVersion);
  auto http = support::HttpClient::create(std::move(options));
  if (!http) return tl::unexpected(http.error().message);
  return KubeApiClient(std::move(*http), connection.server, connection.authorization);
}

tl::expected<std::string, ApiFailure> KubeApiClient::get_text(std::string_view path) {
  support::HttpRequest request;
  // server_ is joined directly to the path, so the path has to begin with "/".
  request.url = server_ + std::string(path);
  request.headers.emplace_back("Accept", "application/json");
  if (!authorization_.empty()) request.headers.emplace_back("Authorization", authorization_);
  auto response = http_.send(request);
  // No answer at all keeps status 0, so list never restarts a list because of a transport failure.
  if (!response) return tl::unexpected(ApiFailure{std::move(response.error().message)});
  // An unreadable body under an error status is reported bare but keeps the status, so list can
  // still see a 410. An unreadable body under a success status gets status 0.
  if (response->body_error) {
    if (!response->is_success()) {
      return tl::unexpected(ApiFailure{fmt::format("API error {}", support::status_display(response->status)),
                                       response->status});
    }
    return tl::unexpected(ApiFailure{fmt::format("error reading the reply: {}", response->body_error->message)});
  }
  if (!response->is_success()) return tl::unexpected(status_error(*response));
  return std::move(response->body);
}

// The text is cut after the path is joined to the message, so the path counts against the log-line
// limit too.
std::string KubeApiClient::describe(const support::ReadError& error) {
  if (error.path.empty()) return support::log_excerpt(error.message);
  return support::log_excerpt(fmt::format("{} at {}", error.message, error.path_text()));
}

// `error` is the reader's text (already cut by describe()), never the reply's.
ApiFailure KubeApiClient::decode_failure(std::string_view path, std::size_t size, const std::string& error) {
  // Never the reply's text: it can be huge, and pod lists carry environment values.
  log_warn(kLogTarget, "Failed to decode the reply to GET {}: {} (reply of {} bytes)", support::log_excerpt(path),
           error, size);
  // The failure carries status 0, so list never mistakes a decode failure for an expired token.
  return {fmt::format("error decoding the reply: {}", error)};
}

}  // namespace moxtrellan::collector::k3s
