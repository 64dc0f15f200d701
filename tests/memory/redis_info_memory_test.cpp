// How much reading one Redis INFO reply allocates, for replies as large as a reply may be.

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "collector/redis/connection.hpp"
#include "collector/redis/info.hpp"
#include "memory/allocation_count.hpp"
#include "support/json_text.hpp"

namespace moxtrellan::collector::redis {
namespace {

using testkit::bytes_allocated_by;

// An INFO text of about kMaxReplyBytes made of the lines `line` gives for 0, 1, 2, ...
std::string info_of_lines(const std::function<std::string(std::size_t)>& line) {
  std::string text = "# Server\r\nredis_version:7.0.15\r\n# Keyspace\r\n";
  for (std::size_t i = 0;; ++i) {
    const std::string next = line(i);
    if (text.size() + next.size() > kMaxReplyBytes - 64) return text;
    text += next;
  }
}

// From the reply's text to the collector's value written out: a small multiple of the
// reply's bytes, however its lines are made. A reader that keeps every line, or a document
// that lists every keyspace line, takes tens of times the reply.
TEST(RedisInfoMemory, ReadingTheLargestReplyCostsASmallMultipleOfIt) {
  const struct {
    const char* name;
    std::string text;
    bool read;  // or refused
  } cases[] = {
      {"short keyspace lines", info_of_lines([](std::size_t i) { return fmt::format("db{}:\r\n", i); }), false},
      {"distinct fields", info_of_lines([](std::size_t i) { return fmt::format("f{}:1\r\n", i); }), true},
      {"the most keyspace entries, long", info_of_lines([](std::size_t i) {
         return i < kMaxKeyspaceEntries ? fmt::format("db{}:keys=1,expires=0,{}\r\n", i, std::string(800, 'x'))
                                        : fmt::format("used_memory:{}\r\n", i);
       }),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), kMaxReplyBytes - 1024);
    std::size_t entries = 0;
    bool read = false;
    const std::size_t bytes = bytes_allocated_by(
        [&] {
          auto info = parse_info(c.text);
          if (!info) return false;
          const auto value = to_json(metrics_from_info(*info));
          entries = value["keyspace"].size();
          return !support::to_compact(value).empty();
        },
        read);
    EXPECT_EQ(read, c.read);
    EXPECT_LE(entries, kMaxKeyspaceEntries);
    EXPECT_LT(bytes, 3 * c.text.size());
  }
}

}  // namespace
}  // namespace moxtrellan::collector::redis
