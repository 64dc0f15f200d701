#include "testkit/tcp_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/loopback_port.hpp"

namespace moxtrellan::testkit {

namespace {

using support::UniqueFd;

// Writes all of `bytes` (blocking); false when the peer is gone.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A zero or
    // negative result other than EINTR means the peer is gone.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What can be read now; nothing at end of stream or on an error.
std::string read_some(int fd) {
  std::array<char, 65536> buffer{};
  ssize_t n = 0;
  do {
    n = ::recv(fd, buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  // End of stream and errors both give an empty string, which callers treat as the end of the
  // connection.
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

struct TcpRelay::Pair {
  UniqueFd client;
  UniqueFd server;
  std::string kept;  // the server's answers held back
};

TcpRelay::TcpRelay(std::uint16_t server_port) : server_port_(server_port) {
  auto sockets = server_sockets("TCP relay");
  listen_fd_ = std::move(sockets.listener.fd);
  port_ = sockets.listener.port;
  wake_fd_ = std::move(sockets.wake);
  // The thread starts last, so every field that run reads is already set.
  thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
  {
    const std::lock_guard lock(mutex_);
    // quit_ is set under the lock before the wake, so the poll returns and the next round sees the
    // flag at the top of the loop.
    quit_ = true;
  }
  wake();
  thread_.join();
}

void TcpRelay::wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_.get(), &one, sizeof one);
}

void TcpRelay::hold() {
  const std::lock_guard lock(mutex_);
  held_ = true;
}

void TcpRelay::release() {
  {
    const std::lock_guard lock(mutex_);
    held_ = false;
  }
  wake();
}

void TcpRelay::close_connections() {
  {
    const std::lock_guard lock(mutex_);
    close_requested_ = true;
  }
  wake();
  std::unique_lock lock(mutex_);
  // Returns only after run has destroyed the pairs and cleared the flag.
  changed_.wait(lock, [&] { return !close_requested_; });
}

std::size_t TcpRelay::client_bytes() const {
  const std::lock_guard lock(mutex_);
  return client_bytes_;
}

std::size_t TcpRelay::connections() const {
  const std::lock_guard lock(mutex_);
  return connections_;
}

bool TcpRelay::wait_for_client_bytes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // run notifies after each counted chunk, and the predicate is evaluated under the lock.
  return changed_.wait_for(lock, timeout, [&] { return client_bytes_ >= count; });
}

void TcpRelay::run() {
  std::vector<std::unique_ptr<Pair>> pairs;
  while (true) {
    bool held = false;
    {
      const std::lock_guard lock(mutex_);
      if (quit_) return;
      if (close_requested_) {
        // Destroying the pairs closes both sockets of each pair and drops any answers kept for
        // them.
        pairs.clear();
        close_requested_ = false;
        changed_.notify_all();
      }
      held = held_;
    }
    if (!held) {
      // When not held, kept answers are flushed first. A pair whose client is gone is removed
      // here.
      std::erase_if(pairs, [](const auto& pair) {
        const bool delivered = write_all(pair->client.get(), pair->kept);
        pair->kept.clear();
        return !delivered;
      });
    }

    // Layout: index 0 is the eventfd and index 1 the listener; pair k's client is at 2+2k and its
    // server at 3+2k. The loop below depends on this layout.
    std::vector<pollfd> fds{{wake_fd_.get(), POLLIN, 0}, {listen_fd_.get(), POLLIN, 0}};
    for (const auto& pair : pairs) {
      fds.push_back({pair->client.get(), POLLIN, 0});
      fds.push_back({pair->server.get(), POLLIN, 0});
    }
    // No timeout: only socket activity or a wake ends the wait.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      // Reading resets the eventfd counter, so the eventfd does not stay readable.
      [[maybe_unused]] const auto n = ::read(wake_fd_.get(), &count, sizeof count);
    }
    if (fds[1].revents != 0) {
      // A pair accepted now is appended after fds was built. The loop below covers only the
      // earlier pairs, and their indices still match.
      auto pair = std::make_unique<Pair>();
      pair->client = UniqueFd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (pair->client.valid()) {
        const std::lock_guard lock(mutex_);
        // The connection is counted once accepted, even when the connect to the server then fails.
        ++connections_;
      }
      pair->server = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      const sockaddr_in server = loopback_address(server_port_);
      // When the connect fails, the pair goes out of scope and its client socket is closed.
      if (pair->client.valid() && pair->server.valid() &&
          ::connect(pair->server.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
        pairs.push_back(std::move(pair));
      }
    }
    std::vector<Pair*> ended;
    for (std::size_t i = 0; i + 2 < fds.size(); i += 2) {
      Pair& pair = *pairs[i / 2];
      if (fds[i + 2].revents != 0) {
        const auto bytes = read_some(pair.client.get());
        // An empty read means the client closed or failed. The pair also ends when the server will
        // not take the bytes.
        if (bytes.empty() || !write_all(pair.server.get(), bytes)) {
          ended.push_back(&pair);
          continue;
        }
        {
          const std::lock_guard lock(mutex_);
          client_bytes_ += bytes.size();
        }
        // Waiters are notified after the lock is released.
        changed_.notify_all();
      }
      if (fds[i + 3].revents != 0) {
        const auto bytes = read_some(pair.server.get());
        // POLLHUP and POLLERR also set revents; read_some then returns empty and the pair ends.
        if (bytes.empty()) {
          ended.push_back(&pair);
          continue;
        }
        pair.kept += bytes;
        bool now_held = false;
        {
          const std::lock_guard lock(mutex_);
          now_held = held_;
        }
        // The held flag is read again here because hold may have been called since the top of the
        // round.
        if (!now_held) {
          if (!write_all(pair.client.get(), pair.kept)) ended.push_back(&pair);
          pair.kept.clear();
        }
      }
    }
    // Ended pairs are removed after the loop, so the indices stay valid while it runs. A pair
    // listed twice is still removed only once.
    std::erase_if(pairs,
                  [&](const auto& pair) { return std::find(ended.begin(), ended.end(), pair.get()) != ended.end(); });
  }
}

}  // namespace moxtrellan::testkit
