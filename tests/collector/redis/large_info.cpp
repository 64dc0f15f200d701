/*
 * Builds the large_info texts, each at most kTextBytes so that with its bulk string framing the
 * reply stays within kMaxReplyBytes. Three shapes repeat a generated line for as long as it fits.
 * OneValue and ControlBytes size their values directly from kTextBytes.
 */
#include "collector/redis/large_info.hpp"

#include <cstddef>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "collector/redis/connection.hpp"
#include "collector/redis/info.hpp"

namespace moxtrellan::testkit {

namespace {

using collector::redis::kMaxKeyspaceEntries;
using collector::redis::kMaxReplyBytes;

// Room for the bulk string's head and end.
constexpr std::size_t kTextBytes = kMaxReplyBytes - 64;

// A text made of the lines `line` gives for 0, 1, 2, ..., as many as fit.
std::string info_of_lines(const std::function<std::string(std::size_t)>& line) {
  std::string text = "# Server\r\nredis_version:7.0.15\r\nrole:master\r\n# Keyspace\r\n";
  // Each line is added only if the whole of it fits, so the text never passes kTextBytes. The loop
  // ends at the first line that does not fit.
  for (std::size_t i = 0;; ++i) {
    const std::string next = line(i);
    if (text.size() + next.size() > kTextBytes) return text;
    text += next;
  }
}

}  // namespace

std::string large_info(LargeInfo shape) {
  switch (shape) {
    case LargeInfo::KeyspaceLines:
      // A keyspace key with an empty value, to make as many lines as possible.
      return info_of_lines([](std::size_t i) { return fmt::format("db{}:\r\n", i); });
    case LargeInfo::DistinctFields:
      return info_of_lines([](std::size_t i) { return fmt::format("f{}:1\r\n", i); });
    case LargeInfo::LongEntries:
      return info_of_lines([](std::size_t i) {
        // The first kMaxKeyspaceEntries lines are keyspace entries carrying an unnamed 800-byte
        // field. Short unreported fields fill the rest.
        return i < kMaxKeyspaceEntries ? fmt::format("db{}:keys=1,expires=0,{}\r\n", i, std::string(800, 'x'))
                                       : fmt::format("f{}:1\r\n", i);
      });
    case LargeInfo::OneValue:
      return "# Server\r\nredis_version:7.0.15\r\nmaxmemory_policy:" + std::string(kTextBytes - 64, 'v') + "\r\n";
    case LargeInfo::ControlBytes: {
      std::string text = "# Keyspace\r\n";
      for (std::size_t i = 0; i < kMaxKeyspaceEntries; ++i) text += fmt::format("db{}:keys=1,expires=0\r\n", i);
      const char* const keys[] = {"redis_version",          "redis_mode", "maxmemory_policy",
                                  "rdb_last_bgsave_status", "role",       "master_link_status"};
      // The six keys share equally the room left after the keyspace lines. 64 bytes of each share
      // are left for the key, the colon and CRLF.
      const std::size_t each = (kTextBytes - text.size()) / std::size(keys) - 64;
      for (const char* key : keys) text += fmt::format("{}:{}\r\n", key, std::string(each, '\x01'));
      return text;
    }
  }
  // Only reached for a value outside the listed shapes.
  return {};
}

}  // namespace moxtrellan::testkit
