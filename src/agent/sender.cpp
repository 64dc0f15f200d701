/*
 * Delivers one cycle's document to the backend over HTTP. send writes the payload once into a POST
 * request carrying the API key and JSON content type, then calls attempt until it succeeds, fails
 * finally or runs out of retries. attempt sorts each outcome into success, a final 401, a
 * transport failure or a server error, logging each. Waits between attempts double from kFirstWait
 * up to kMaxWait and go through the shutdown receiver, so a stop cuts the delivery short.
 */
#include "agent/sender.hpp"

#include <algorithm>
#include <chrono>

#include "logging/logging.hpp"
#include "support/backend_headers.hpp"
#include "support/debug_form.hpp"
#include "support/utf8.hpp"

namespace moxtrellan {

namespace {
// Retries after the first attempt, so a document gets at most four attempts.
constexpr std::uint32_t kMaxRetries = 3;
constexpr auto kFirstWait = std::chrono::seconds(1);
// Never reached with three retries, whose waits are 1, 2 and 4 s.
constexpr auto kMaxWait = std::chrono::seconds(60);
}  // namespace

std::string SenderError::display() const {
  switch (kind_) {
    case Kind::Network: return "Network error: " + text_;
    case Kind::Unauthorized: return "Unauthorized - invalid API key";
    case Kind::Server: return fmt::format("Server error {}: {}", status_, text_);
  }
  // Reached only with a value outside the three kinds; it keeps every path returning.
  return {};
}

tl::expected<MetricsSender, std::string> MetricsSender::create(std::string url, std::string api_key,
                                                               SenderOptions options) {
  support::HttpClientOptions client_options;
  // The per-attempt limit becomes the client's total timeout, so one hung request cannot outlast
  // it.
  client_options.timeout = options.attempt_limit;
  auto client = support::HttpClient::create(std::move(client_options));
  // A client construction failure is turned into text in its debug form, matching create's string
  // error.
  if (!client) return tl::unexpected(support::debug_case("HttpClientError", client.error().message));
  return MetricsSender(std::move(*client), std::move(url), std::move(api_key), std::move(options.document_written));
}

tl::expected<void, SenderError> MetricsSender::attempt(const support::HttpRequest& request) {
  auto response = client_.send(request);
  // No response at all is a Network error, which send retries.
  if (!response) return tl::unexpected(SenderError::network(response.error().message));
  if (response->is_success()) {
    log_info(targets::kSender, "Metrics sent successfully");
    return {};
  }
  // 401 is singled out so send can stop retrying; every other non-success status becomes a Server
  // error.
  if (response->status == 401) {
    log_error(targets::kSender, "Authentication failed - check API key");
    return tl::unexpected(SenderError::unauthorized());
  }
  // An unreadable body counts as empty text.
  std::string text = response->body_error ? std::string() : support::log_excerpt(response->body);
  log_warn(targets::kSender, "Server returned error {}: {}", support::status_display(response->status), text);
  return tl::unexpected(SenderError::server(static_cast<std::uint16_t>(response->status), std::move(text)));
}

tl::expected<Delivery, SenderError> MetricsSender::send(const MetricsPayload& payload,
                                                        const ShutdownReceiver& shutdown) {
  // The document is written once; every attempt sends these same bytes from this buffer.
  support::HttpRequest request;
  request.method = "POST";
  request.url = url_;
  support::api_key_header(request, api_key_);
  support::json_content_type_header(request);
  request.body = payload.to_json();
  // Neither the success path nor the 401 path reads the body, so it need not be taken in for them.
  request.body_mode = support::BodyMode::SkipOnSuccessOrUnauthorized;
  // The hook runs before the stop check below, so a stop raised inside it reaches the Abandoned
  // path.
  if (document_written_) document_written_();
  // Writing a large document takes a while: a stop that came meanwhile sends nothing.
  if (shutdown.stop_requested()) return Delivery::Abandoned;

  std::uint32_t attempts = 0;
  std::chrono::seconds wait = kFirstWait;
  while (true) {
    auto result = attempt(request);
    if (result) return Delivery::Sent;
    // A refused key is returned at once, without counting an attempt or waiting.
    if (result.error().kind() == SenderError::Kind::Unauthorized) return tl::unexpected(std::move(result.error()));
    ++attempts;
    // A stop asked for meanwhile ends the delivery here, before its next wait.
    if (attempts > kMaxRetries || shutdown.stop_requested()) return tl::unexpected(std::move(result.error()));
    log_warn(targets::kSender, "Failed to send metrics (attempt {}/{}): {}. Retrying in {}s...", attempts,
             kMaxRetries, result.error().display(), wait.count());
    // A stop during the wait returns the last error rather than Abandoned, because a request has
    // already gone out.
    if (shutdown.wait_for(wait)) return tl::unexpected(std::move(result.error()));
    // 1 s becomes 2, then 4, then 8, never above 60.
    wait = std::min(wait * 2, std::chrono::seconds(kMaxWait));
  }
}

}  // namespace moxtrellan
