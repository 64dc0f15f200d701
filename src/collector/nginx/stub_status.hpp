#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace moxtrellan::collector::nginx {

// The counters of nginx's basic status page.
struct StubStatus {
  std::uint64_t active_connections = 0;
  std::uint64_t accepts = 0;
  std::uint64_t handled = 0;
  std::uint64_t requests = 0;
  std::uint64_t reading = 0;
  std::uint64_t writing = 0;
  std::uint64_t waiting = 0;

  bool operator==(const StubStatus&) const = default;
};

// Reads the page:
//   Active connections: 2
//   server accepts handled requests
//    16 16 31
//   Reading: 0 Writing: 1 Waiting: 1
// An error is the complete message ("Invalid stub_status format: expected 4 lines, got 2").
tl::expected<StubStatus, std::string> parse_stub_status(std::string_view text);

}  // namespace moxtrellan::collector::nginx
