#pragma once
// A server on loopback (TCP) or on a Unix socket that answers with raw bytes chosen by the
// fuzz input: each time a client sends something, the next reply goes back on that
// connection. After the last reply the server stops writing (the client reads the end of
// the stream); a connection that stays quiet for a moment after a reply is ended the same
// way, so that a client waiting for more never waits for its time limit.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace moxtrellan::fuzz {

class RawServer {
 public:
  // 127.0.0.1 on a free port.
  static std::unique_ptr<RawServer> tcp();
  // A Unix socket at `path` (replaced when it exists).
  static std::unique_ptr<RawServer> unix_socket(const std::string& path);

  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::uint16_t port() const;

  // Drops every open connection and takes these replies for what comes next.
  void serve(std::vector<std::string> replies);

  struct State;  // the listening socket and the serving thread
  explicit RawServer(std::unique_ptr<State> state);  // use tcp() or unix_socket()

 private:
  std::unique_ptr<State> state_;
};

}  // namespace moxtrellan::fuzz
