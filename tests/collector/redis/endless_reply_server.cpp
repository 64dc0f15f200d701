#include "collector/redis/endless_reply_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "testkit/loopback_port.hpp"

namespace moxtrellan::testkit {

namespace {

using support::UniqueFd;

constexpr int kSendBuffer = 64 * 1024;

}  // namespace

struct EndlessReplyServer::Connection {
  UniqueFd fd;
  bool asked = false;  // the client's first command has come
  std::size_t sent = 0;
};

EndlessReplyServer::EndlessReplyServer(std::string header, std::string_view unit, std::size_t limit)
    : header_(std::move(header)), limit_(limit) {
  if (unit.empty()) throw std::invalid_argument("endless reply server: an empty unit");
  while (filler_.size() + unit.size() <= static_cast<std::size_t>(kSendBuffer)) filler_ += unit;
  auto listener = listen_on_loopback();
  if (!listener.fd.valid()) throw std::runtime_error("endless reply server: cannot listen on 127.0.0.1");
  listen_fd_ = std::move(listener.fd);
  port_ = listener.port;
  wake_fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd_.valid()) throw std::runtime_error("endless reply server: no eventfd");
  thread_ = std::thread([this] { run(); });
}

EndlessReplyServer::~EndlessReplyServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_.get(), &one, sizeof one);
  thread_.join();
}

std::size_t EndlessReplyServer::connections() const {
  const std::lock_guard lock(mutex_);
  return accepted_;
}

std::vector<std::size_t> EndlessReplyServer::wait_for_closed(std::size_t count,
                                                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return closed_.size() >= count; });
  return closed_;
}

void EndlessReplyServer::run() {
  std::vector<Connection> connections;
  while (true) {
    std::vector<pollfd> fds{{wake_fd_.get(), POLLIN, 0}, {listen_fd_.get(), POLLIN, 0}};
    for (const auto& c : connections) {
      const bool sending = c.asked && c.sent < limit_;
      fds.push_back({c.fd.get(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd.valid()) {
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
        connections.push_back({std::move(fd)});
        const std::lock_guard lock(mutex_);
        ++accepted_;
      }
    }
    std::vector<std::size_t> ended;  // indexes into `connections`
    for (std::size_t i = 0; i + 2 < fds.size(); ++i) {
      auto& c = connections[i];
      const short events = fds[i + 2].revents;
      bool closed = false;
      if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
        std::array<char, 4096> buffer{};
        const ssize_t n = ::recv(c.fd.get(), buffer.data(), buffer.size(), 0);
        if (n > 0) c.asked = true;
        closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      }
      if (!closed && (events & POLLOUT) != 0 && c.sent < limit_) {
        // The header first, then filler, picked up where the last send left it; never past
        // the limit.
        const std::string_view next = c.sent < header_.size()
                                          ? std::string_view(header_).substr(c.sent)
                                          : std::string_view(filler_).substr((c.sent - header_.size()) % filler_.size());
        const ssize_t n = ::send(c.fd.get(), next.data(), std::min(next.size(), limit_ - c.sent), MSG_NOSIGNAL);
        if (n > 0) c.sent += static_cast<std::size_t>(n);
        closed = n < 0 && errno != EAGAIN && errno != EINTR;
      }
      if (closed) ended.push_back(i);
    }
    if (ended.empty()) continue;
    {
      const std::lock_guard lock(mutex_);
      for (const auto i : ended) closed_.push_back(connections[i].sent);
    }
    changed_.notify_all();
    for (auto i = ended.rbegin(); i != ended.rend(); ++i) {
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(*i));
    }
  }
}

}  // namespace moxtrellan::testkit
