#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/unique_fd.hpp"

namespace moxtrellan::testkit {

// The bytes a fake Redis server sends for one command: `head`, then `unit` again and again
// until `total` bytes in all have gone out (never more than `head` when `total` is smaller).
// What they hold is up to the test: a whole reply, a reply with more behind it, a reply
// without end.
struct FakeRedisAnswer {
  std::string head{};
  std::string unit{};
  std::size_t total = 0;
  // Held this long before its first byte goes out (counted from when the answers before it
  // have gone out, or from the command when there are none).
  std::chrono::milliseconds delay{0};
  // Bytes sent on their own, `unasked_after` once the answer has gone out in full.
  std::string unasked{};
  std::chrono::milliseconds unasked_after{0};

  // A reply as it stands.
  static FakeRedisAnswer bytes(std::string reply) {
    const std::size_t size = reply.size();
    return {.head = std::move(reply), .total = size};
  }
};

// A fake Redis server on 127.0.0.1 (port 0), on its own thread. It reads the commands that
// each connection sends and answers each, in order, with what `answer` gives for it, told the
// connection (1, 2, ... in the order accepted) and the command's words. Nothing: the command
// is never answered. The answers go out as fast as the client reads them (once their delay
// has passed), and the server's send buffer is kept small, so that what it has sent is close
// to what the client has taken in.
class FakeRedisServer {
 public:
  using Answer =
      std::function<std::optional<FakeRedisAnswer>(std::size_t connection, const std::vector<std::string>& command)>;

  explicit FakeRedisServer(Answer answer);
  ~FakeRedisServer();
  FakeRedisServer(const FakeRedisServer&) = delete;
  FakeRedisServer& operator=(const FakeRedisServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  std::size_t connections() const;
  // Waits until `bytes` have been sent, on all connections together; false on time-out.
  bool wait_for_sent(std::size_t bytes, std::chrono::milliseconds timeout) const;
  // Waits until clients have closed `count` connections: the bytes sent on each, in the
  // order they closed (fewer on time-out).
  std::vector<std::size_t> wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Connection;
  void run();

  Answer answer_;
  std::uint16_t port_ = 0;
  support::UniqueFd listen_fd_;
  support::UniqueFd wake_fd_;  // an eventfd: the server is going
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t accepted_ = 0;
  std::size_t sent_ = 0;  // on all connections
  std::vector<std::size_t> closed_;  // bytes sent on each connection that the client closed
  std::thread thread_;
};

// A Redis reply that is a bulk string.
std::string bulk_string(std::string_view text);

}  // namespace moxtrellan::testkit
