#pragma once
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "collector/proxmox/settings.hpp"
#include "support/http_client.hpp"

namespace moxtrellan::collector::proxmox {

// Adds "Authorization: <value>" to the request and returns it.
support::HttpRequest& proxmox_auth_header(support::HttpRequest& request, std::string value);

// `text` as one URL path segment: every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded,
// so a name from the API or the settings cannot add or climb path levels.
std::string path_segment(std::string_view text);

// The API paths the collector reads, below the base URL.
std::string nodes_path();
std::string vm_list_path(std::string_view node);
std::string vm_status_path(std::string_view node, std::uint64_t vmid);
std::string guest_fs_info_path(std::string_view node, std::uint64_t vmid);
std::string version_path();

// GET requests to one Proxmox VE API ("https://{host}:{port}/api2/json"), each with the
// API token header, through one HTTP client built once. The token appears in no error text.
class ProxmoxApi {
 public:
  // `ca_pem`, when not empty, replaces the system's trusted roots. Once `stop` is
  // requested, requests are abandoned (support::HttpClientOptions::stop).
  static tl::expected<ProxmoxApi, support::HttpError> create(const ProxmoxConfig& config, std::string ca_pem = {},
                                                             std::stop_token stop = {});

  const std::string& base_url() const { return base_url_; }
  tl::expected<support::HttpResponse, support::HttpError> get(std::string_view path,
                                                              support::BodyMode body_mode = support::BodyMode::Read);

 private:
  ProxmoxApi(support::HttpClient client, std::string base_url, std::string authorization);

  support::HttpClient client_;
  std::string base_url_;
  std::string authorization_;
};

// The text for an answer whose status is not 2xx: "HTTP status 401 Unauthorized".
std::string status_error_text(const support::HttpResponse& response);

}  // namespace moxtrellan::collector::proxmox
