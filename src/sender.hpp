#pragma once
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "metrics_payload.hpp"
#include "support/http_client.hpp"

namespace moxtrellan {

class SenderError {
 public:
  enum class Kind { Network, Unauthorized, Server };

  static SenderError network(std::string description) { return {Kind::Network, 0, std::move(description)}; }
  static SenderError unauthorized() { return {Kind::Unauthorized, 0, {}}; }
  static SenderError server(std::uint16_t status, std::string body) { return {Kind::Server, status, std::move(body)}; }

  Kind kind() const { return kind_; }
  std::uint16_t status() const { return status_; }
  // "Network error: {}", "Unauthorized - invalid API key", "Server error {}: {}"
  std::string display() const;

 private:
  SenderError(Kind kind, std::uint16_t status, std::string text)
      : kind_(kind), status_(status), text_(std::move(text)) {}
  Kind kind_;
  std::uint16_t status_;
  std::string text_;  // the client's description or the response body
};

// Delivers each cycle's document to the backend, with bounded retries.
class MetricsSender {
 public:
  // The error is the HTTP client's construction error in its debug form.
  static tl::expected<MetricsSender, std::string> create(std::string url, std::string api_key);

  // Up to four attempts, waiting 1, 2 and 4 s between them; a 401 is final at once.
  tl::expected<void, SenderError> send(const MetricsPayload& payload);

 private:
  MetricsSender(support::HttpClient client, std::string url, std::string api_key)
      : client_(std::move(client)), url_(std::move(url)), api_key_(std::move(api_key)) {}
  tl::expected<void, SenderError> attempt(const std::string& body);

  support::HttpClient client_;
  std::string url_;
  std::string api_key_;
};

}  // namespace moxtrellan
