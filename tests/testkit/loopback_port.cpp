#include "testkit/loopback_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "support/unique_fd.hpp"

namespace moxtrellan::testkit {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The address and port are stored in network byte order.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

std::uint16_t free_loopback_port() {
  const support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // 0 doubles as the failure value, because the kernel never reports port 0 for a bound socket.
  if (!fd.valid()) return 0;
  sockaddr_in addr = loopback_address(0);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

bool loopback_port_accepts(std::uint16_t port) {
  const support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  const sockaddr_in addr = loopback_address(port);
  // A blocking connect succeeds once the listener takes the connection; a refused port gives
  // false.
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

LoopbackListener listen_on_loopback(int backlog) {
  support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopback_address(0);
  socklen_t len = sizeof addr;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(fd.get(), backlog) != 0) {
    // An empty brace list gives an invalid descriptor and port 0.
    return {};
  }
  return {std::move(fd), ntohs(addr.sin_port)};
}

ServerSockets server_sockets(std::string_view who) {
  // EFD_NONBLOCK lets the server thread drain the counter without ever blocking on it.
  ServerSockets sockets{listen_on_loopback(), support::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))};
  if (!sockets.listener.fd.valid()) throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1");
  if (!sockets.wake.valid()) throw std::runtime_error(std::string(who) + ": no eventfd");
  return sockets;
}

}  // namespace moxtrellan::testkit
