#pragma once
#include <string>
#include <string_view>

namespace moxtrellan::testkit {

// INFO texts as large as a reply may be: with their bulk string's head, just within the
// reply bound (collector::redis::kMaxReplyBytes).
enum class LargeInfo {
  KeyspaceLines,   // some 850,000 short keyspace lines ("db<N>:"), far more than may be listed
  DistinctFields,  // some 800,000 distinct fields that the collector does not report
  LongEntries,     // the most keyspace entries a reply may list, 800 bytes each, then fields
  OneValue,        // one reported value of nearly 8 MiB
  ControlBytes,    // the most keyspace entries a reply may list, then the six reported texts
                   // sharing the rest, all control bytes (each written as six in a document)
};

std::string large_info(LargeInfo shape);

}  // namespace moxtrellan::testkit
