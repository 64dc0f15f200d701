// How much the JSON reader allocates for hostile documents. This program replaces the
// global allocation functions to count the bytes asked for, which is why it is a test
// program of its own.

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "collector/proxmox/api_records.hpp"
#include "commands/records.hpp"

namespace {

// Bytes asked for on this thread while counting is on.
thread_local bool counting = false;
thread_local std::size_t counted_bytes = 0;

}  // namespace

// The compiler, inlining these into the library's containers, takes the free() here for
// a mismatch with operator new: they pair by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting) counted_bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace moxtrellan {
namespace {

// Bytes allocated (in total, not at the peak) while `read` runs.
std::size_t bytes_allocated_by(const std::function<bool()>& read, bool& succeeded) {
  counted_bytes = 0;
  counting = true;
  succeeded = read();
  counting = false;
  return counted_bytes;
}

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
