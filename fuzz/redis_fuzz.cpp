// Redis: the INFO text reader, and the wire reader of the connection against a server
// that sends the input's bytes as its whole reply stream. The first byte chooses how the
// connection opens (password, user name, database); the rest is the stream and, read
// on its own, an INFO text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "collector/redis/connection.hpp"
#include "collector/redis/info.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "kit/raw_server.hpp"

using namespace moxtrellan;
using namespace moxtrellan::collector::redis;

namespace {

void read_info(std::string_view text) {
  const auto info = parse_info(text);
  if (!info) return;
  for (const auto& [key, value] : *info) {
    fuzz::check(key.find(':') == std::string::npos, "an INFO key holding the separator", key);
    (void)parse_keyspace_line(key, value);
  }
  const auto value = to_json(metrics_from_info(*info));
  for (const auto& [key, field] : value.items()) {
    if (field.is_string()) {
      fuzz::check(field.get_ref<const std::string&>().size() <= kMaxTextBytes, "a reported text past its bound", key);
    }
  }
  fuzz::expect_reads_back(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto server = fuzz::RawServer::tcp();
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const auto stream = fuzz::as_text(data + 1, size - 1);
  const bool input_has_marker = fuzz::has_marker(fuzz::as_text(data, size));
  read_info(stream);

  ConnectionTarget target;
  target.host = "127.0.0.1";
  target.port = server->port();
  if (flags & 0x01) target.auth = RedisAuth{(flags & 0x02) ? std::optional<std::string>("agent") : std::nullopt,
                                            "pw-SeCrEt-value"};
  if (flags & 0x04) target.database = 3;
  TransportOptions options;
  options.connect_timeout = std::chrono::milliseconds(500);
  options.io_timeout = std::chrono::milliseconds(300);

  server->serve({std::string(stream)});
  auto connection = RedisConnection::open(target, options);
  if (!connection) {
    if (!input_has_marker) fuzz::expect_no_marker(connection.error(), "Redis connection error");
  } else {
    for (const auto* command : {"INFO", "PING"}) {
      auto reply = connection->command_text({command});
      if (reply) {
        read_info(*reply);
      } else if (!input_has_marker) {
        fuzz::expect_no_marker(reply.error(), "Redis command error");
      }
    }
  }
  server->serve({});
  return 0;
}
