// How much the JSON reader allocates for hostile documents.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "collector/proxmox/api_records.hpp"
#include "commands/records.hpp"
#include "memory/allocation_count.hpp"

namespace moxtrellan {
namespace {

using testkit::bytes_allocated_by;

// A small answer with one 200,000-character key whose object repeats a short key 10,000
// times (about 260 KB). A reader that keeps the way to each repeated key, long key
// included, allocates some 2 GB for it.
std::string long_key_with_repeats(std::string_view head) {
  std::string body = "{" + std::string(head) + ",\"" + std::string(200'000, 'p') + "\":{";
  for (int i = 0; i < 10'000; ++i) body += i == 0 ? "\"k\":1" : ",\"k\":1";
  body += "}}";
  return body;
}

TEST(JsonReadMemory, RepeatedKeysUnderALongKeyCostLinearMemory) {
  struct Case {
    const char* reader;
    std::string body;
    std::function<bool(std::string_view)> read;
  };
  const Case cases[] = {
      {"poll answer", long_key_with_repeats(R"("commands":[])"),
       [](std::string_view body) { return commands::read_poll_response(body).has_value(); }},
      {"Proxmox reply", long_key_with_repeats(R"("data":[])"),
       [](std::string_view body) { return collector::proxmox::decode_node_list(body).has_value(); }},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.body.size(), 250'000u);
    bool read = false;
    const std::size_t bytes = bytes_allocated_by([&] { return c.read(c.body); }, read);
    EXPECT_TRUE(read) << c.reader;
    EXPECT_LT(bytes, 4 * c.body.size()) << c.reader;
  }
}

}  // namespace
}  // namespace moxtrellan
