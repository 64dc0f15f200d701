/*
 * Builds EndlessReplyServer on FakeRedisServer. Its answer function gives each connection's first
 * command the configured head, repeated unit and byte limit, and returns nothing for every later
 * command, which leaves that connection silent from then on.
 */
#include "collector/redis/endless_reply_server.hpp"

#include <set>
#include <stdexcept>
#include <utility>

namespace moxtrellan::testkit {

namespace {

FakeRedisServer::Answer first_command_only(FakeRedisAnswer answer) {
  // Outgoing needs a non-empty unit to repeat past the head.
  if (answer.unit.empty()) throw std::invalid_argument("endless reply server: an empty unit");
  return [answer = std::move(answer), answered = std::set<std::size_t>()](
             std::size_t connection, const std::vector<std::string>&) mutable -> std::optional<FakeRedisAnswer> {
    // Only the server's thread calls this.
    if (!answered.insert(connection).second) return std::nullopt;
    return answer;
  };
}

}  // namespace

EndlessReplyServer::EndlessReplyServer(std::string header, std::string_view unit, std::size_t limit)
    : server_(first_command_only(
          FakeRedisAnswer{.head = std::move(header), .unit = std::string(unit), .total = limit})) {}

}  // namespace moxtrellan::testkit
