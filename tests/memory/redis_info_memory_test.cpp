// How much reading one Redis INFO reply allocates, for replies as large as a reply may be.

#include <string>

#include <gtest/gtest.h>

#include "collector/redis/connection.hpp"
#include "collector/redis/info.hpp"
#include "collector/redis/large_info.hpp"
#include "memory/allocation_count.hpp"
#include "support/json_text.hpp"

namespace moxtrellan::collector::redis {
namespace {

using testkit::bytes_allocated_by;
using testkit::large_info;
using testkit::LargeInfo;

// From the reply's text to the collector's value written out: a small multiple of the
// reply's bytes, however its lines are made, and the value written out stays far smaller
// than the reply. A reader that keeps every line, a document that lists every keyspace
// line, or one that carries megabytes of text (a control byte written as six) takes tens
// of times the reply.
TEST(RedisInfoMemory, ReadingTheLargestReplyCostsASmallMultipleOfIt) {
  const struct {
    const char* name;
    std::string text;
    bool read;  // or refused
  } cases[] = {
      {"short keyspace lines", large_info(LargeInfo::KeyspaceLines), false},
      {"distinct fields", large_info(LargeInfo::DistinctFields), true},
      {"the most keyspace entries, long", large_info(LargeInfo::LongEntries), true},
      {"one long value", large_info(LargeInfo::OneValue), false},
      {"control bytes in every reported text", large_info(LargeInfo::ControlBytes), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), kMaxReplyBytes - 1024);
    std::size_t entries = 0;
    std::size_t written = 0;
    bool read = false;
    const std::size_t bytes = bytes_allocated_by(
        [&] {
          auto info = parse_info(c.text);
          if (!info) return false;
          const auto value = to_json(metrics_from_info(*info));
          entries = value["keyspace"].size();
          written = support::to_compact(value).size();
          return written > 0;
        },
        read);
    EXPECT_EQ(read, c.read);
    EXPECT_LE(entries, kMaxKeyspaceEntries);
    EXPECT_LE(written, std::size_t{1} << 20);
    EXPECT_LT(bytes, 3 * c.text.size());
  }
}

}  // namespace
}  // namespace moxtrellan::collector::redis
