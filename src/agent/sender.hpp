#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "agent/metrics_payload.hpp"
#include "support/http_client.hpp"
#include "support/shutdown.hpp"

namespace moxtrellan {

class SenderError {
 public:
  enum class Kind { Network, Unauthorized, Server };

  static SenderError network(std::string description) { return {Kind::Network, 0, std::move(description)}; }
  static SenderError unauthorized() { return {Kind::Unauthorized, 0, {}}; }
  // `body`: the response body as it may go into a log line (support::log_excerpt).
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

// What became of a document that was not refused: sent, or never sent because the stop
// came before its request started.
enum class Delivery { Sent, Abandoned };

// The sender's settings; the defaults are the agent's own.
struct SenderOptions {
  // Total time limit of one attempt.
  std::chrono::milliseconds attempt_limit{30'000};
  // Runs on the sending thread once a document is written, before the stop is looked at
  // and its request starts (tests). Empty: nothing runs.
  std::function<void()> document_written;
};

// Delivers each cycle's document to the backend, with bounded retries.
class MetricsSender {
 public:
  // The error is the HTTP client's construction error in its debug form.
  static tl::expected<MetricsSender, std::string> create(std::string url, std::string api_key,
                                                         SenderOptions options = {});

  // Up to four attempts, waiting 1, 2 and 4 s between them; a 401 is final at once. Once
  // `shutdown` says stop, no further attempt and no further wait starts: a stop that came
  // while the document was written sends nothing (Delivery::Abandoned), a later one ends
  // the delivery with the last attempt's error (an attempt under way ends within its limit).
  tl::expected<Delivery, SenderError> send(const MetricsPayload& payload, const ShutdownReceiver& shutdown);

 private:
  MetricsSender(support::HttpClient client, std::string url, std::string api_key,
                std::function<void()> document_written)
      : client_(std::move(client)),
        url_(std::move(url)),
        api_key_(std::move(api_key)),
        document_written_(std::move(document_written)) {}
  tl::expected<void, SenderError> attempt(const support::HttpRequest& request);

  support::HttpClient client_;
  std::string url_;
  std::string api_key_;
  std::function<void()> document_written_;
};

}  // namespace moxtrellan
