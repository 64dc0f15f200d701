#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace moxtrellan::collector::nginx {

// Where the server names come from besides the nginx program itself.
struct HostnameSources {
  // Run as `sudo -n -- <nginx> -T` when the plain run gives no configuration.
  std::string sudo_program = "sudo";
  // Read directly (files, or every file in a directory) when neither run does.
  std::vector<std::filesystem::path> config_paths = {"/etc/nginx/nginx.conf", "/etc/nginx/sites-enabled",
                                                     "/etc/nginx/conf.d"};
  // A run that has not ended by then is killed and counts as a failed run.
  std::chrono::milliseconds time_limit{std::chrono::seconds(10)};
  // Bytes of a dump's standard output that are read; hosts with thousands of server
  // blocks print tens of megabytes.
  std::size_t output_limit = std::size_t{64} << 20;
};

// The public server names of the nginx configuration: from what `<nginx_binary> -T`
// prints, else from the same run through `sudo -n`, else from the configuration files.
// A dump cut at the output limit is used as far as it goes, with one WARN line. An error
// is a complete text ("nginx -T failed: ..."), the programs' own words in it bounded. Once
// `stop` is requested, a run under way is killed, none starts, and the error is
// support::kAbandonedText.
tl::expected<std::vector<std::string>, std::string> read_nginx_hostnames(const std::string& nginx_binary,
                                                                         const HostnameSources& sources = {},
                                                                         const std::stop_token& stop = {});

}  // namespace moxtrellan::collector::nginx
