#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testkit/agent_process.hpp"
#include "testkit/child_server.hpp"

namespace moxtrellan::testkit {

// A php-fpm master with one static pool ("www", two children) on 127.0.0.1 and a free
// port, its status page at pm.status_path "/status". Runs as root (-R).
class PhpFpmServer {
 public:
  // The php-fpm program, when installed.
  static std::optional<std::string> program();

  PhpFpmServer();
  bool ready() const { return process_.running(); }
  std::uint16_t port() const { return port_; }
  // The master's log, for failure messages.
  std::string log() const;

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  ChildServer process_;
};

struct NginxServerOptions {
  // The server block's server_name list (written as given).
  std::string server_names = "_";
  // When set, "/status" is passed to this php-fpm pool over FastCGI.
  std::optional<std::uint16_t> fastcgi_port;
};

// An nginx of its own (single process, foreground) on 127.0.0.1 and a free port, its
// prefix, configuration, logs and temporary files in a temporary directory.
// Locations: "/nginx_status" (stub_status), "/status" (php-fpm, when given), any other
// path answers 404.
class NginxServer {
 public:
  // The nginx program, when installed.
  static std::optional<std::string> program();

  explicit NginxServer(NginxServerOptions options = {});
  bool ready() const { return process_.running(); }
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;
  const std::filesystem::path& config_file() const { return config_; }
  // A script that runs this nginx with its own prefix and configuration and passes on
  // its arguments: `<script> -T` prints this server's configuration.
  const std::filesystem::path& wrapper() const { return wrapper_; }
  std::string log() const;

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::filesystem::path config_;
  std::filesystem::path wrapper_;
  ChildServer process_;
};

}  // namespace moxtrellan::testkit
