/*
 * Polls a PHP-FPM status page over HTTP. create builds one client with the configured time-out and
 * stop token, probes the URL once, and keeps only the URL and the client. collect and health_check
 * then reuse that client for every request: collect parses the body into the metrics object, while
 * health_check looks only at the outcome and the HTTP status.
 */
#include "collector/phpfpm/phpfpm_collector.hpp"

#include <fmt/format.h>

#include "collector/phpfpm/log_target.hpp"
#include "collector/phpfpm/status_page.hpp"
#include "collector/settings.hpp"
#include "logging/logging.hpp"
#include "support/http_status.hpp"
#include "support/url_text.hpp"

namespace moxtrellan::collector::phpfpm {

namespace {

// The client's text for a body that arrived but is not a status record.
constexpr std::string_view kUndecodableBody = "error decoding response body";

// Each request sets only the URL and the body mode; every other field keeps its HttpRequest
// default.
support::HttpRequest status_request(const std::string& url, support::BodyMode body_mode) {
  support::HttpRequest request;
  request.url = url;
  request.body_mode = body_mode;
  return request;
}

}  // namespace

PhpFpmCollector::PhpFpmCollector(Key, std::string status_url, support::HttpClient client)
    : status_url_(std::move(status_url)), client_(std::move(client)) {}

Result<std::unique_ptr<PhpFpmCollector>> PhpFpmCollector::create(PhpFpmConfig config, std::stop_token stop) {
  support::HttpClientOptions options;
  // The time-out is fixed into the client here; the collector does not keep timeout_seconds.
  options.timeout = request_timeout(config.timeout_seconds);
  options.stop = std::move(stop);
  auto client = support::HttpClient::create(std::move(options));
  if (!client) {
    return tl::unexpected(CollectorError::init(fmt::format("Failed to create HTTP client: {}", client.error().display())));
  }
  // The probe is judged only by the transport result and the HTTP status; its body is never looked
  // at.
  auto probe = client->send(status_request(config.status_url, support::BodyMode::SkipOnSuccess));
  if (!probe) {
    return tl::unexpected(
        CollectorError::init(fmt::format("Failed to connect to PHP-FPM status: {}", probe.error().display())));
  }
  // A reply without a success status, such as a 404, fails creation with a hint about
  // pm.status_path.
  if (!probe->is_success()) {
    return tl::unexpected(CollectorError::init(
        fmt::format("PHP-FPM status returned HTTP {}: make sure pm.status_path is enabled",
                    support::status_display(probe->status))));
  }
  log_debug(kLogTarget, "Connected to PHP-FPM status at {}", support::url_for_log(config.status_url));
  return std::make_unique<PhpFpmCollector>(Key{}, std::move(config.status_url), std::move(*client));
}

Result<nlohmann::json> PhpFpmCollector::collect() {
  auto response = client_.send(status_request(status_url_, support::BodyMode::Read));
  if (!response) {
    return tl::unexpected(CollectorError::collection(fmt::format("HTTP request failed: {}", response.error().display())));
  }
  // Failures are checked in order: transport, HTTP status, body read, then decoding. Only the
  // first one found is reported.
  if (!response->is_success()) {
    return tl::unexpected(CollectorError::collection(
        fmt::format("PHP-FPM status returned HTTP {}", support::status_display(response->status))));
  }
  if (response->body_error) {
    return tl::unexpected(
        CollectorError::collection(fmt::format("Failed to parse JSON: {}", response->body_error->display())));
  }
  auto status = parse_status_page(response->body);
  // The parser's own message is dropped, so every decode failure reports the same fixed text.
  if (!status) return tl::unexpected(CollectorError::collection(fmt::format("Failed to parse JSON: {}", kUndecodableBody)));
  return metrics_value(*status);
}

HealthStatus PhpFpmCollector::health_check() {
  auto response = client_.send(status_request(status_url_, support::BodyMode::SkipOnSuccess));
  if (!response) return HealthStatus::unhealthy(fmt::format("Connection failed: {}", response.error().display()));
  // The body is never parsed, so a page that answers with something other than a status record
  // still counts as healthy.
  if (!response->is_success()) {
    return HealthStatus::unhealthy(fmt::format("HTTP status: {}", support::status_display(response->status)));
  }
  return HealthStatus::healthy();
}

Result<void> PhpFpmCollector::shutdown() {
  // Nothing is released here; the client lives until the collector is destroyed.
  log_debug(kLogTarget, "PHP-FPM collector shutting down");
  return {};
}

Result<std::unique_ptr<Collector>> PhpFpmCollectorFactory::create(const nlohmann::json& settings,
                                                                  const std::stop_token& stop) const {
  auto config = phpfpm_config_from_settings(settings);
  // A settings error is passed on unchanged, before any request is tried.
  if (!config) return tl::unexpected(std::move(config.error()));
  return PhpFpmCollector::create(std::move(*config), stop);
}

}  // namespace moxtrellan::collector::phpfpm
