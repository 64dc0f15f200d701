/*
 * Runs real php-fpm and nginx programs as child servers for tests, each with a generated
 * configuration in its own temporary directory and listening on a free loopback port. Each
 * constructor first looks up its program and returns without starting anything when it is not
 * installed, leaving the port at 0 and the process unstarted. start_listening hands the command to
 * ChildServer with a check that polls the port for up to 15 seconds. log() joins the captured
 * program output with the server's own error log.
 */
#include "testkit/web_servers.hpp"

#include <chrono>

#include <fmt/format.h>

#include "testkit/loopback_port.hpp"

namespace moxtrellan::testkit {

namespace {

namespace fs = std::filesystem;

// Turns find_program's path into a string, or nullopt when none of the names is found.
std::optional<std::string> program_path(std::initializer_list<const char*> names) {
  const auto found = find_program(names);
  return found ? std::optional<std::string>(found->string()) : std::nullopt;
}

// Starts a web server program and waits (at most 15 s) until it listens on `port`.
void start_listening(ChildServer& process, const std::vector<std::string>& argv, const fs::path& log_file,
                     std::uint16_t port) {
  // The readiness check connects to the port, so the wait ends only once the server accepts
  // connections, not merely once the process exists.
  process.start(argv, log_file, [port] { return loopback_port_accepts(port); }, std::chrono::seconds(15));
}

}  // namespace

std::optional<std::string> PhpFpmServer::program() {
  return program_path({"php-fpm8.2", "php-fpm", "php-fpm8.3", "php-fpm8.1"});
}

PhpFpmServer::PhpFpmServer() {
  const auto binary = program();
  if (!binary) return;
  // The port is picked before the configuration is written because the configuration embeds it.
  port_ = free_loopback_port();
  const auto conf = dir_.write("php-fpm.conf", fmt::format(R"([global]
pid = {dir}/php-fpm.pid
error_log = {dir}/php-fpm.log
daemonize = no

[www]
user = root
group = root
listen = 127.0.0.1:{port}
pm = static
pm.max_children = 2
pm.status_path = /status
)",
                                                           fmt::arg("dir", dir_.path().string()),
                                                           fmt::arg("port", port_)));
  // -n skips php.ini, -R permits running as root (the pool uses user root), -F keeps the master in
  // the foreground and -y names the configuration.
  start_listening(process_, {*binary, "-n", "-R", "-F", "-y", conf.string()}, dir_.path() / "output.log", port_);
}

std::string PhpFpmServer::log() const {
  return read_file(dir_.path() / "output.log") + read_file(dir_.path() / "php-fpm.log");
}

std::optional<std::string> NginxServer::program() { return program_path({"nginx"}); }

NginxServer::NginxServer(NginxServerOptions options) {
  const auto binary = program();
  if (!binary) return;
  port_ = free_loopback_port();
  const std::string dir = dir_.path().string();
  std::string php_location;
  // Only with a FastCGI port is "/status" routed to php-fpm; doubled braces are literal braces for
  // fmt::format.
  if (options.fastcgi_port) {
    php_location = fmt::format(R"(
    location = /status {{
      fastcgi_pass 127.0.0.1:{};
      fastcgi_param GATEWAY_INTERFACE CGI/1.1;
      fastcgi_param SERVER_PROTOCOL $server_protocol;
      fastcgi_param REQUEST_METHOD $request_method;
      fastcgi_param QUERY_STRING $query_string;
      fastcgi_param REQUEST_URI $request_uri;
      fastcgi_param DOCUMENT_URI $document_uri;
      fastcgi_param SCRIPT_NAME /status;
      fastcgi_param SCRIPT_FILENAME /status;
      fastcgi_param REMOTE_ADDR $remote_addr;
      fastcgi_param SERVER_NAME $server_name;
      fastcgi_param SERVER_PORT $server_port;
    }})",
                               *options.fastcgi_port);
  }
  // Every pid, log and temporary path points into the temporary directory, and master_process off
  // keeps nginx to one process.
  config_ = dir_.write("nginx.conf", fmt::format(R"(master_process off;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{
  worker_connections 64;
}}
http {{
  access_log off;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  server {{
    listen 127.0.0.1:{port};
    server_name {names};
    location = /nginx_status {{
      stub_status;
    }}{php}
    location / {{
      return 404;
    }}
  }}
}}
)",
                                                 fmt::arg("dir", dir), fmt::arg("port", port_),
                                                 fmt::arg("names", options.server_names), fmt::arg("php", php_location)));
  // The wrapper fixes prefix, configuration and error log and forwards further arguments through
  // "$@", so launching and inspecting use the same setup.
  wrapper_ = dir_.write_executable("nginx", fmt::format("#!/bin/sh\nexec {} -p {}/ -c {} -e {}/error.log \"$@\"\n",
                                                        *binary, dir, config_.string(), dir));
  // "daemon off;" keeps nginx in the foreground so ChildServer follows the real server process.
  start_listening(process_, {wrapper_.string(), "-g", "daemon off;"}, dir_.path() / "output.log", port_);
}

std::string NginxServer::url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

std::string NginxServer::log() const {
  return read_file(dir_.path() / "output.log") + read_file(dir_.path() / "error.log");
}

}  // namespace moxtrellan::testkit
