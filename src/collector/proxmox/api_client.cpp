/*
 * Builds the URL paths the Proxmox collector requests and sends authenticated GET requests through
 * one HTTP client. ProxmoxApi::create turns the configuration into client options (time limit,
 * certificate checking, trusted roots, stop token), then fixes the base URL and the token header
 * once. get appends a path from the path functions to that base and adds the header to every
 * request. Node names pass through path_segment before they enter a path.
 */
#include "collector/proxmox/api_client.hpp"

#include <fmt/format.h>

#include "collector/settings.hpp"
#include "support/http_status.hpp"

namespace moxtrellan::collector::proxmox {

support::HttpRequest& proxmox_auth_header(support::HttpRequest& request, std::string value) {
  request.headers.emplace_back("Authorization", std::move(value));
  return request;
}

std::string path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    // "." and ".." alone would still name a path level.
    if (unreserved && !(byte == '.' && (text == "." || text == ".."))) {
      out.push_back(c);
    } else {
      // Each byte, each byte of a multi-byte UTF-8 character included, is written as % and two
      // upper-case hex digits, e.g. a space as %20.
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string nodes_path() { return "/nodes"; }

std::string vm_list_path(std::string_view node) { return fmt::format("/nodes/{}/qemu", path_segment(node)); }

std::string vm_status_path(std::string_view node, std::uint64_t vmid) {
  return fmt::format("/nodes/{}/qemu/{}/status/current", path_segment(node), vmid);
}

std::string guest_fs_info_path(std::string_view node, std::uint64_t vmid) {
  return fmt::format("/nodes/{}/qemu/{}/agent/get-fsinfo", path_segment(node), vmid);
}

std::string version_path() { return "/version"; }

ProxmoxApi::ProxmoxApi(support::HttpClient client, std::string base_url, std::string authorization)
    : client_(std::move(client)), base_url_(std::move(base_url)), authorization_(std::move(authorization)) {}

tl::expected<ProxmoxApi, support::HttpError> ProxmoxApi::create(const ProxmoxConfig& config, std::string ca_pem,
                                                                std::stop_token stop) {
  support::HttpClientOptions options;
  options.stop = std::move(stop);
  options.timeout = request_timeout(config.timeout_seconds);
  // accept_invalid_certs is the inverse of verify_ssl, so the default true keeps certificate
  // checks on.
  options.accept_invalid_certs = !config.verify_ssl;
  options.ca_pem = std::move(ca_pem);
  auto client = support::HttpClient::create(std::move(options));
  if (!client) return tl::unexpected(std::move(client.error()));
  // The base URL and the header value are built once here, so get only concatenates. config.host
  // is placed in the URL as given, without path_segment.
  return ProxmoxApi(std::move(*client), fmt::format("https://{}:{}/api2/json", config.host, config.port),
                    fmt::format("PVEAPIToken={}", config.api_token));
}

tl::expected<support::HttpResponse, support::HttpError> ProxmoxApi::get(std::string_view path,
                                                                        support::BodyMode body_mode) {
  support::HttpRequest request;
  // path must begin with "/", as the results of the path functions do, since it is appended to the
  // base with no separator.
  request.url = base_url_ + std::string(path);
  request.body_mode = body_mode;
  proxmox_auth_header(request, authorization_);
  return client_.send(request);
}

std::string status_error_text(const support::HttpResponse& response) {
  return fmt::format("HTTP status {}", support::status_display(response.status));
}

}  // namespace moxtrellan::collector::proxmox
