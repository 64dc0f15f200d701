#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "collector/redis/settings.hpp"
#include "collector/redis/transport.hpp"

namespace moxtrellan::collector::redis {

// The most bytes that the reply to one command may take. A real INFO reply runs to tens of
// KB; what goes past this is no reply to read, and the command fails before the rest of it
// is taken in.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;

// One connection to a Redis server speaking RESP: commands go out one at a time and
// each waits for its reply. Error texts never hold the password.
class RedisConnection {
 public:
  // Connects (over TLS when the target asks for it), authenticates when the target has
  // a password and selects the database when it is not 0. Once `stop` is requested, the
  // next of these commands is not sent: the error is support::kAbandonedText.
  static tl::expected<RedisConnection, std::string> open(const ConnectionTarget& target,
                                                         const TransportOptions& options = {},
                                                         const std::stop_token& stop = {});

  RedisConnection(RedisConnection&&) noexcept;
  RedisConnection& operator=(RedisConnection&&) noexcept;
  ~RedisConnection();

  // Sends one command and returns its reply as text (a status, a bulk string or an
  // integer in decimal). A server error reply is an error with the server's text, cut
  // for the log. A failure of the transport or of the protocol breaks the connection for
  // good, so that every later command fails at once: a time-out, a reply past
  // kMaxReplyBytes ("reply larger than 8 MiB"), a reply that is no text ("the reply is not
  // a text"), bytes after the reply ("reply followed by bytes that no command asked for"),
  // and, before the command is sent, bytes already waiting or the connection's end ("the
  // server sent bytes that no command asked for", "connection closed by server" or the
  // failure's text): then the command is not sent.
  tl::expected<std::string, std::string> command_text(const std::vector<std::string>& args);
  // Whether a failure has broken the connection.
  bool broken() const;
  // Whether it broke on its end, found before a command went out (the server let an idle
  // connection go, or it failed meanwhile): that command was not sent, and may go out on a
  // new connection.
  bool ended_before_sending() const;

 private:
  struct State;
  explicit RedisConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace moxtrellan::collector::redis
