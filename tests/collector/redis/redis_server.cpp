#include "collector/redis/redis_server.hpp"

#include <chrono>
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
  // The certificate lists only the loopback IP as an alternative name, so a client must connect by
  // address and verify it against ca.crt, the file ca_file() points at.
  const auto server = issue_server_certificate(pki, "127.0.0.1", {"127.0.0.1"});
  dir.write("ca.crt", pki.ca.cert_pem);
  dir.write("server.crt", server.cert_pem);
  dir.write("server.key", server.key_pem);
}

}  // namespace

std::optional<std::string> RedisServer::program() {
  const auto found = find_program({"redis-server"});
  return found ? std::optional(found->string()) : std::nullopt;
}

RedisServer::RedisServer(RedisServerOptions options) : options_(std::move(options)) {
  const auto found = program();
  // When the program is missing, the test is marked failed but the object still exists, with an
  // empty program_ and no process, so ready() returns false.
  if (!found) {
    ADD_FAILURE() << "redis-server is not installed";
    return;
  }
  program_ = *found;
  if (options_.tls) write_certificates(dir_);
  // The port may be taken between our look and the server's bind: try a few.
  for (int attempt = 0; attempt < 5 && !process_.running(); ++attempt) {
    // A new port is drawn for each attempt, so a port lost to another process is not tried again;
    // after five failed attempts the constructor gives up.
    port_ = free_loopback_port();
    start();
  }
  // The log attached here is the one written through --logfile by the last attempt.
  if (!process_.running()) ADD_FAILURE() << "redis-server did not start; log:\n" << read_file(dir_.path() / "redis.log");
}

RedisServer::~RedisServer() { stop(); }

bool RedisServer::restart() {
  stop();
  return start();
}

void RedisServer::pause() const { process_.pause(); }

void RedisServer::resume() const { process_.resume(); }

bool RedisServer::start() {
  if (process_.running()) return true;
  const auto dir = dir_.path().string();
  // "--save" "" and "--appendonly no" keep the server from writing data files, and "--daemonize
  // no" keeps redis-server as the direct child, so process_ can stop, pause and resume it.
  std::vector<std::string> args{program_, "--bind", "127.0.0.1", "--dir", dir, "--save", "", "--appendonly", "no",
                                "--daemonize", "no", "--logfile", dir + "/redis.log", "--protected-mode", "no"};
  if (options_.tls) {
    // "--port 0" turns off plain TCP, so port_ carries TLS only, and clients are not asked for a
    // certificate of their own.
    args.insert(args.end(), {"--port", "0", "--tls-port", std::to_string(port_), "--tls-cert-file",
                             dir + "/server.crt", "--tls-key-file", dir + "/server.key", "--tls-ca-cert-file",
                             dir + "/ca.crt", "--tls-auth-clients", "no"});
  } else {
    args.insert(args.end(), {"--port", std::to_string(port_)});
  }
  if (options_.requirepass) args.insert(args.end(), {"--requirepass", *options_.requirepass});
  if (options_.idle_timeout) args.insert(args.end(), {"--timeout", std::to_string(*options_.idle_timeout)});
  // The readiness probe only checks that port_ accepts a TCP connection, so with TLS it shows the
  // server listens, not that a handshake succeeds; ready means up within 15 seconds.
  return process_.start(args, {}, [this] { return loopback_port_accepts(port_); }, 15s) == ChildServer::Start::ready;
}

void RedisServer::stop() { process_.stop(); }

}  // namespace moxtrellan::testkit
