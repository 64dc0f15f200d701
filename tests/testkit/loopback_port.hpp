#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string_view>

#include "support/unique_fd.hpp"

namespace moxtrellan::testkit {

// The socket address of 127.0.0.1 at `port`.
sockaddr_in loopback_address(std::uint16_t port);

// A TCP port on 127.0.0.1 that was free a moment ago (0 when none could be found). The
// server given it should be ready to retry with another one.
std::uint16_t free_loopback_port();
// Whether something accepts TCP connections on 127.0.0.1 at `port`.
bool loopback_port_accepts(std::uint16_t port);

// A socket listening on 127.0.0.1 at a port the system chose, with that port; an invalid
// descriptor when it could not be set up.
struct LoopbackListener {
  support::UniqueFd fd;
  std::uint16_t port = 0;
};
LoopbackListener listen_on_loopback(int backlog = 16);

// What a test server that runs on its own thread starts from: its listener, and an eventfd
// that wakes the thread when the server is going. Throws std::runtime_error naming `who`
// when either cannot be made.
struct ServerSockets {
  LoopbackListener listener;
  support::UniqueFd wake;
};
ServerSockets server_sockets(std::string_view who);

}  // namespace moxtrellan::testkit
