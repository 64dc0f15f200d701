/*
 * Collects nginx stub_status figures over HTTP and, when configured, the server names found by
 * read_nginx_hostnames. create builds one HttpClient with the configured timeout and the stop
 * token, probes the status URL, then builds the collector and reads the names once; collect reads
 * the status page and refreshes the names; health_check only probes. The last list of names read
 * successfully is kept in hostnames_ and sent with every collection, so a failed refresh repeats
 * the previous names.
 */
#include "collector/nginx/nginx_collector.hpp"

#include <fmt/format.h>

#include "collector/nginx/log_target.hpp"
#include "collector/nginx/stub_status.hpp"
#include "collector/settings.hpp"
#include "logging/logging.hpp"
#include "support/http_status.hpp"
#include "support/url_text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::nginx {

namespace {

// SkipOnSuccess is used where only the status code matters; collect uses Read to get the page.
support::HttpRequest status_request(const std::string& url, support::BodyMode body_mode) {
  support::HttpRequest request;
  request.url = url;
  request.body_mode = body_mode;
  return request;
}

nlohmann::json metrics_value(const StubStatus& status, const std::optional<std::vector<std::string>>& hostnames) {
  nlohmann::json value = {
      {"active_connections", status.active_connections},
      {"accepts", status.accepts},
      {"handled", status.handled},
      {"requests", status.requests},
      {"reading", status.reading},
      {"writing", status.writing},
      {"waiting", status.waiting},
  };
  // The key is left out when no list has been read yet; a list that was read but is empty is sent
  // as [].
  if (hostnames) value["hostnames"] = *hostnames;
  return value;
}

}  // namespace

NginxCollector::NginxCollector(Key, NginxConfig config, HostnameSources sources, support::HttpClient client,
                               std::stop_token stop)
    : config_(std::move(config)), sources_(std::move(sources)), client_(std::move(client)), stop_(std::move(stop)) {}

Result<std::unique_ptr<NginxCollector>> NginxCollector::create(NginxConfig config, HostnameSources sources,
                                                               std::stop_token stop) {
  support::HttpClientOptions options;
  options.timeout = request_timeout(config.timeout_seconds);
  options.stop = stop;
  auto client = support::HttpClient::create(std::move(options));
  if (!client) return tl::unexpected(CollectorError::init(fmt::format("Failed to create HTTP client: {}", client.error().display())));

  // The probe checks only that the URL answers with success; its body is skipped.
  auto probe = client->send(status_request(config.status_url, support::BodyMode::SkipOnSuccess));
  if (!probe) {
    return tl::unexpected(
        CollectorError::init(fmt::format("Failed to connect to Nginx status: {}", probe.error().display())));
  }
  if (!probe->is_success()) {
    return tl::unexpected(CollectorError::init(fmt::format(
        "Nginx status returned HTTP {}: make sure stub_status is enabled", support::status_display(probe->status))));
  }
  log_debug(kLogTarget, "Connected to Nginx status at {}", support::url_for_log(config.status_url));

  auto collector = std::make_unique<NginxCollector>(Key{}, std::move(config), std::move(sources), std::move(*client),
                                                    std::move(stop));
  // A failed name lookup only logs a warning; the collector is still returned, and no names are
  // sent until a refresh succeeds.
  if (collector->config_.parse_hostnames) {
    auto names = read_nginx_hostnames(collector->config_.nginx_binary, collector->sources_, collector->stop_);
    if (names) {
      log_debug(kLogTarget, "Found {} Nginx hostnames", names->size());
      collector->hostnames_ = std::move(*names);
    } else {
      log_warn(kLogTarget, "Failed to parse Nginx hostnames: {}", names.error());
    }
  }
  return collector;
}

Result<nlohmann::json> NginxCollector::collect() {
  auto response = client_.send(status_request(config_.status_url, support::BodyMode::Read));
  if (!response) {
    return tl::unexpected(CollectorError::collection(fmt::format("HTTP request failed: {}", response.error().display())));
  }
  if (!response->is_success()) {
    return tl::unexpected(CollectorError::collection(
        fmt::format("Nginx status returned HTTP {}", support::status_display(response->status))));
  }
  // Checked after the status code, for a success response whose body could not be read in full.
  if (response->body_error) {
    return tl::unexpected(
        CollectorError::collection(fmt::format("Failed to read response: {}", response->body_error->display())));
  }
  // The body is decoded lossily before parsing, and a parse error's text is passed on unchanged.
  auto status = parse_stub_status(support::to_utf8_lossy(response->body));
  if (!status) return tl::unexpected(CollectorError::collection(std::move(status.error())));

  if (config_.parse_hostnames) {
    auto names = read_nginx_hostnames(config_.nginx_binary, sources_, stop_);
    // A stop during the name lookup abandons the whole collection, even though the status was
    // already read.
    if (stop_.stop_requested()) return tl::unexpected(collection_abandoned());
    if (names) {
      hostnames_ = std::move(*names);
    } else {
      // The names from the last successful lookup are kept and sent again.
      log_warn(kLogTarget, "Failed to refresh Nginx hostnames: {}", names.error());
    }
  }
  return metrics_value(*status, hostnames_);
}

HealthStatus NginxCollector::health_check() {
  // A health check neither reads the body nor refreshes the names.
  auto response = client_.send(status_request(config_.status_url, support::BodyMode::SkipOnSuccess));
  if (!response) return HealthStatus::unhealthy(fmt::format("Connection failed: {}", response.error().display()));
  if (!response->is_success()) {
    return HealthStatus::unhealthy(fmt::format("HTTP status: {}", support::status_display(response->status)));
  }
  return HealthStatus::healthy();
}

Result<void> NginxCollector::shutdown() {
  log_debug(kLogTarget, "Nginx collector shutting down");
  return {};
}

Result<std::unique_ptr<Collector>> NginxCollectorFactory::create(const nlohmann::json& settings,
                                                                 const std::stop_token& stop) const {
  auto config = nginx_config_from_settings(settings);
  if (!config) return tl::unexpected(std::move(config.error()));
  // Every collector made by this factory gets a copy of the factory's sources_.
  return NginxCollector::create(std::move(*config), sources_, stop);
}

}  // namespace moxtrellan::collector::nginx
