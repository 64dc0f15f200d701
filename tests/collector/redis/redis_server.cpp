#include "collector/redis/redis_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/loopback_port.hpp"
#include "testkit/test_certificates.hpp"

namespace moxtrellan::testkit {

namespace {

using namespace std::chrono_literals;

// A CA and a server certificate for IP 127.0.0.1 (and no host name).
void write_certificates(const TempDir& dir) {
  const auto pki = make_test_pki();
  const auto server = issue_server_certificate(pki, "127.0.0.1", {"127.0.0.1"});
  dir.write("ca.crt", pki.ca.cert_pem);
  dir.write("server.crt", server.cert_pem);
  dir.write("server.key", server.key_pem);
}

}  // namespace

std::optional<std::string> RedisServer::program() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const auto dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      const auto candidate = std::filesystem::path(dir) / "redis-server";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

RedisServer::RedisServer(RedisServerOptions options) : options_(std::move(options)) {
  const auto found = program();
  if (!found) {
    ADD_FAILURE() << "redis-server is not installed";
    return;
  }
  program_ = *found;
  if (options_.tls) write_certificates(dir_);
  // The port may be taken between our look and the server's bind: try a few.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = free_loopback_port();
    start();
  }
  if (pid_ <= 0) ADD_FAILURE() << "redis-server did not start; log:\n" << read_file(dir_.path() / "redis.log");
}

RedisServer::~RedisServer() { stop(); }

bool RedisServer::restart() {
  stop();
  return start();
}

void RedisServer::pause() const {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void RedisServer::resume() const {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool RedisServer::start() {
  if (pid_ > 0) return true;
  const auto dir = dir_.path().string();
  std::vector<std::string> args{program_, "--bind", "127.0.0.1", "--dir", dir, "--save", "", "--appendonly", "no",
                                "--daemonize", "no", "--logfile", dir + "/redis.log", "--protected-mode", "no"};
  if (options_.tls) {
    args.insert(args.end(), {"--port", "0", "--tls-port", std::to_string(port_), "--tls-cert-file",
                             dir + "/server.crt", "--tls-key-file", dir + "/server.key", "--tls-ca-cert-file",
                             dir + "/ca.crt", "--tls-auth-clients", "no"});
  } else {
    args.insert(args.end(), {"--port", std::to_string(port_)});
  }
  if (options_.requirepass) args.insert(args.end(), {"--requirepass", *options_.requirepass});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The server goes with the test program, even when that one dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // exited: port taken or bad options
    if (loopback_port_accepts(port_)) {
      pid_ = pid;
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

void RedisServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);  // a paused server must run to end
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace moxtrellan::testkit
