#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "testkit/agent_process.hpp"
#include "testkit/child_server.hpp"

namespace moxtrellan::testkit {

struct RedisServerOptions {
  std::optional<std::string> requirepass;
  // Serve TLS only, with a certificate for IP 127.0.0.1 from a throwaway CA.
  bool tls = false;
  // The server's `timeout`: a client's connection is closed once it has been idle longer
  // than this many seconds.
  std::optional<int> idle_timeout{};
};

// A redis-server of its own on 127.0.0.1 and a free port, in a temporary directory,
// stopped (and its data removed) when the object goes. The constructor fails the
// calling test (ADD_FAILURE) when the server does not come up; see ready().
class RedisServer {
 public:
  // The redis-server program, when installed.
  static std::optional<std::string> program();

  explicit RedisServer(RedisServerOptions options = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  bool ready() const { return process_.running(); }
  std::uint16_t port() const { return port_; }
  // The CA that signed the server certificate (TLS only).
  std::filesystem::path ca_file() const { return dir_.path() / "ca.crt"; }
  // Stops the server and starts a new one on the same port; false when it did not come up.
  bool restart();
  // Stops the server (bounded); start() brings it back on the same port.
  void stop();
  bool start();
  // Freezes the server (SIGSTOP) and lets it go on (SIGCONT): connections stay open, no
  // command is answered meanwhile.
  void pause() const;
  void resume() const;

 private:
  RedisServerOptions options_;
  TempDir dir_;
  std::string program_;
  std::uint16_t port_ = 0;
  ChildServer process_;
};

}  // namespace moxtrellan::testkit
