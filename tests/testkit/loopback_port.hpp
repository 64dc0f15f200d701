#pragma once
#include <netinet/in.h>

#include <cstdint>

namespace moxtrellan::testkit {

// The socket address of 127.0.0.1 at `port`.
sockaddr_in loopback_address(std::uint16_t port);

// A TCP port on 127.0.0.1 that was free a moment ago (0 when none could be found). The
// server given it should be ready to retry with another one.
std::uint16_t free_loopback_port();
// Whether something accepts TCP connections on 127.0.0.1 at `port`.
bool loopback_port_accepts(std::uint16_t port);

}  // namespace moxtrellan::testkit
