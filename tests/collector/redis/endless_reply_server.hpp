#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/unique_fd.hpp"

namespace moxtrellan::testkit {

// A fake Redis server on 127.0.0.1 (port 0), on its own thread, for clients that must give
// a huge reply up. It answers the first command of each connection with `header` (that of
// a bulk string of 400 MB, say), then sends `unit` again and again as fast as the client
// reads, until `limit` bytes in all have gone out on that connection; then it stays quiet
// until the client closes. Its send buffer is kept small, so that what it has sent is
// close to what the client has taken in.
class EndlessReplyServer {
 public:
  EndlessReplyServer(std::string header, std::string_view unit, std::size_t limit);
  ~EndlessReplyServer();
  EndlessReplyServer(const EndlessReplyServer&) = delete;
  EndlessReplyServer& operator=(const EndlessReplyServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  std::size_t connections() const;
  // Waits until clients have closed `count` connections: the bytes sent on each, in the
  // order they closed (fewer on time-out).
  std::vector<std::size_t> wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Connection;
  void run();

  std::string header_;
  std::string filler_;  // whole units
  std::size_t limit_;
  std::uint16_t port_ = 0;
  support::UniqueFd listen_fd_;
  support::UniqueFd wake_fd_;  // an eventfd: the server is going
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t accepted_ = 0;
  std::vector<std::size_t> closed_;  // bytes sent on each connection that the client closed
  std::thread thread_;
};

}  // namespace moxtrellan::testkit
