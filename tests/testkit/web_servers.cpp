#include "testkit/web_servers.hpp"

#include "testkit/loopback_port.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace moxtrellan::testkit {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::optional<std::string> first_existing(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    if (::access(c.c_str(), X_OK) == 0) return c;
  }
  return std::nullopt;
}

}  // namespace

WebServerProcess::WebServerProcess(const std::vector<std::string>& argv, const fs::path& log_file,
                                   std::uint16_t port) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // ended before it listened
      return;
    }
    if (loopback_port_accepts(port)) return;
    std::this_thread::sleep_for(20ms);
  }
  stop();
}

WebServerProcess::WebServerProcess(WebServerProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

WebServerProcess& WebServerProcess::operator=(WebServerProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

WebServerProcess::~WebServerProcess() { stop(); }

void WebServerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::optional<std::string> PhpFpmServer::program() {
  return first_existing({"/usr/sbin/php-fpm8.2", "/usr/sbin/php-fpm", "/usr/sbin/php-fpm8.3", "/usr/sbin/php-fpm8.1"});
}

PhpFpmServer::PhpFpmServer() {
  const auto binary = program();
  if (!binary) return;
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
  process_ = WebServerProcess({*binary, "-n", "-R", "-F", "-y", conf.string()}, dir_.path() / "output.log", port_);
}

std::string PhpFpmServer::log() const {
  return read_file(dir_.path() / "output.log") + read_file(dir_.path() / "php-fpm.log");
}

std::optional<std::string> NginxServer::program() { return first_existing({"/usr/sbin/nginx", "/usr/bin/nginx"}); }

NginxServer::NginxServer(NginxServerOptions options) {
  const auto binary = program();
  if (!binary) return;
  port_ = free_loopback_port();
  const std::string dir = dir_.path().string();
  std::string php_location;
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
  wrapper_ = dir_.write("nginx", fmt::format("#!/bin/sh\nexec {} -p {}/ -c {} -e {}/error.log \"$@\"\n", *binary, dir,
                                             config_.string(), dir));
  ::chmod(wrapper_.c_str(), 0755);
  process_ = WebServerProcess({wrapper_.string(), "-g", "daemon off;"}, dir_.path() / "output.log", port_);
}

std::string NginxServer::url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

std::string NginxServer::log() const {
  return read_file(dir_.path() / "output.log") + read_file(dir_.path() / "error.log");
}

}  // namespace moxtrellan::testkit
