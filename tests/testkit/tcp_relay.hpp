#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "support/unique_fd.hpp"

namespace moxtrellan::testkit {

// A TCP relay on 127.0.0.1 (port 0) in front of a server on 127.0.0.1, on its own thread:
// each connection it accepts gets one of its own to the server, and bytes pass both ways.
// The server's answers can be held back, which makes a real server as slow as a test
// needs, and the connections and bytes that clients open and send are counted, which
// shows what they asked.
class TcpRelay {
 public:
  explicit TcpRelay(std::uint16_t server_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t port() const { return port_; }

  // From now on the server's answers are kept instead of passed on.
  void hold();
  // Passes on what was kept and every answer after it.
  void release();
  // Closes every connection, on both sides; they are closed on return.
  void close_connections();

  // Bytes that clients have sent to the server so far.
  std::size_t client_bytes() const;
  // Connections that clients have opened so far.
  std::size_t connections() const;
  // Waits until clients have sent at least `count` bytes; false on time-out.
  bool wait_for_client_bytes(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Pair;
  void run();
  void wake() const;

  std::uint16_t server_port_;
  std::uint16_t port_ = 0;
  support::UniqueFd listen_fd_;
  support::UniqueFd wake_fd_;  // an eventfd: something below changed
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // client bytes came, or connections were closed
  bool held_ = false;
  bool close_requested_ = false;
  bool quit_ = false;
  std::size_t client_bytes_ = 0;
  std::size_t connections_ = 0;
  std::thread thread_;
};

}  // namespace moxtrellan::testkit
