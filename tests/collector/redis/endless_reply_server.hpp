#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collector/redis/fake_redis_server.hpp"

namespace moxtrellan::testkit {

// A fake Redis server for clients that must give a huge reply up. It answers the first
// command of each connection with `header` (that of a bulk string of 400 MB, say), then
// sends `unit` again and again as fast as the client reads, until `limit` bytes in all have
// gone out on that connection; then it stays quiet until the client closes.
class EndlessReplyServer {
 public:
  EndlessReplyServer(std::string header, std::string_view unit, std::size_t limit);

  std::uint16_t port() const { return server_.port(); }
  // Connections accepted so far.
  std::size_t connections() const { return server_.connections(); }
  // Waits until clients have closed `count` connections: the bytes sent on each, in the
  // order they closed (fewer on time-out).
  std::vector<std::size_t> wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const {
    return server_.wait_for_closed(count, timeout);
  }

 private:
  FakeRedisServer server_;
};

}  // namespace moxtrellan::testkit
