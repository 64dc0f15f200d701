/*
 * Serves the fuzz input's raw replies from one background thread. The thread polls the listening
 * socket, a wake pipe and every open connection. Each read that returns bytes takes the next reply
 * from the shared list under the mutex, and the last reply, or silence for kQuietEnd after a
 * reply, shuts down the write side. serve() swaps in new replies and raises the generation, then
 * waits until the thread has dropped every connection of the round before and acknowledged it. The
 * destructor sets stopping and writes to the pipe so that poll returns and the thread can be
 * joined.
 */
#include "kit/raw_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <cstring>
#include <mutex>
#include <thread>

#include "kit/oracles.hpp"
#include "support/unique_fd.hpp"

namespace moxtrellan::fuzz {

namespace {

using Clock = std::chrono::steady_clock;
using support::UniqueFd;

// How long a connection may stay quiet after a reply before the server ends its stream.
constexpr auto kQuietEnd = std::chrono::milliseconds(20);

// write_closed stops further replies while the connection stays open until the client closes it;
// end_at is set only after a reply, while the write side is still open.
struct Connection {
  UniqueFd fd;
  bool write_closed = false;
  std::optional<Clock::time_point> end_at;  // when to end the stream if nothing comes
};

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client went away: nothing more to say
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

struct RawServer::State {
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::uint16_t port = 0;
  std::mutex mutex;
  std::vector<std::string> replies;
  std::size_t next = 0;
  std::uint64_t generation = 0;
  std::uint64_t acknowledged = 0;  // the generation the server thread works for
  std::condition_variable changed;
  std::atomic<bool> stopping{false};
  std::thread thread;

  // The pipe is non-blocking, so when it is full the write fails at once; the pipe is then already
  // readable, which is all poll needs.
  void wake() const {
    const char byte = 1;
    (void)!::write(wake_write.get(), &byte, 1);
  }

  // The next reply, and whether it is the last one; none when all are used.
  std::optional<std::pair<std::string, bool>> take_reply() {
    std::lock_guard lock(mutex);
    if (next >= replies.size()) return std::nullopt;
    std::string reply = replies[next++];
    // The last flag is computed after the increment: with three replies, taking the third leaves
    // next at 3, equal to the size.
    return std::make_pair(std::move(reply), next == replies.size());
  }

  void run() {
    std::vector<Connection> connections;
    // Starts equal to the initial generation of 0, so nothing is cleared until the first serve().
    std::uint64_t seen_generation = 0;
    while (!stopping.load()) {
      {
        std::lock_guard lock(mutex);
        if (generation != seen_generation) {
          connections.clear();
          // Connections still waiting to be accepted belong to the round before.
          while (true) {
            // The listener is non-blocking, so this loop ends as soon as accept4 finds the queue
            // empty.
            const int stale = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (stale < 0) break;
            ::close(stale);
          }
          seen_generation = generation;
          acknowledged = generation;
          // Notified while the mutex is still held; serve() waits on changed with the same mutex
          // and wakes once it is released.
          changed.notify_all();
        }
      }
      std::vector<pollfd> fds{{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      // Connection i is polled at fds[i + 2]. The loop below relies on this, so connections must
      // not change before it has run, which is why a new connection is accepted only afterwards.
      for (const auto& c : connections) fds.push_back({c.fd.get(), POLLIN, 0});
      int timeout_ms = 1000;
      const auto now = Clock::now();
      for (const auto& c : connections) {
        if (!c.end_at) continue;
        // Rounding up keeps poll from waking just before the deadline: 7.3 ms left gives 8. A
        // deadline already passed gives 0, so poll returns at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*c.end_at - now).count();
        timeout_ms = std::min<int>(timeout_ms, static_cast<int>(std::max<long>(left, 0)));
      }
      // A failed poll, such as one cut short by a signal, just starts the round again.
      if (::poll(fds.data(), fds.size(), timeout_ms) < 0) continue;

      if (fds[1].revents & POLLIN) {
        char drain[64];
        (void)!::read(wake_read.get(), drain, sizeof drain);
      }
      std::vector<Connection> kept;
      for (std::size_t i = 0; i < connections.size(); ++i) {
        auto& c = connections[i];
        const short events = fds[i + 2].revents;
        if (events & (POLLIN | POLLHUP | POLLERR)) {
          char buffer[16384];
          const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
          // Not moving c into kept lets its UniqueFd close the socket when connections is
          // replaced.
          if (n <= 0) continue;  // the client closed: drop the connection
          // Once the write side is shut, further bytes are read and thrown away, so the connection
          // stays until the client closes it.
          if (!c.write_closed) {
            if (auto reply = take_reply()) {
              write_all(c.fd.get(), reply->first);
              // A fresh deadline: if the client sends nothing more within kQuietEnd, the branch
              // below shuts the write side.
              c.end_at = Clock::now() + kQuietEnd;
              if (reply->second) {
                ::shutdown(c.fd.get(), SHUT_WR);
                c.write_closed = true;
                c.end_at.reset();
              }
            } else {
              ::shutdown(c.fd.get(), SHUT_WR);
              c.write_closed = true;
              c.end_at.reset();
            }
          }
        } else if (c.end_at && Clock::now() >= *c.end_at) {
          ::shutdown(c.fd.get(), SHUT_WR);
          c.write_closed = true;
          c.end_at.reset();
        }
        kept.push_back(std::move(c));
      }
      connections = std::move(kept);
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections.push_back(Connection{UniqueFd(fd), false, std::nullopt});
      }
    }
  }
};

namespace {

std::unique_ptr<RawServer::State> new_state(UniqueFd listener) {
  check(::listen(listener.get(), 16) == 0, "listen failed", std::strerror(errno));
  // The listener must be non-blocking so that draining stale connections in run() never waits.
  check(::fcntl(listener.get(), F_SETFL, O_NONBLOCK) == 0, "fcntl failed", std::strerror(errno));
  auto state = std::make_unique<RawServer::State>();
  state->listener = std::move(listener);
  int pipe_fds[2];
  // The wake pipe is non-blocking on both ends, so neither wake() nor the drain in run() can
  // block.
  check(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0, "pipe failed");
  state->wake_read = UniqueFd(pipe_fds[0]);
  state->wake_write = UniqueFd(pipe_fds[1]);
  return state;
}

}  // namespace

RawServer::RawServer(std::unique_ptr<State> state) : state_(std::move(state)) {
  // The thread gets a raw pointer to the State, whose address stays fixed inside the unique_ptr;
  // the destructor joins the thread before state_ is destroyed.
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

RawServer::~RawServer() {
  state_->stopping.store(true);
  state_->wake();
  state_->thread.join();
}

std::unique_ptr<RawServer> RawServer::tcp() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  check(fd.valid(), "socket failed", std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address leaves the port at 0, so the kernel picks a free port; getsockname then
  // reads which one.
  check(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind failed",
        std::strerror(errno));
  socklen_t length = sizeof address;
  check(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname failed");
  auto state = new_state(std::move(fd));
  state->port = ntohs(address.sin_port);
  return std::make_unique<RawServer>(std::move(state));
}

std::unique_ptr<RawServer> RawServer::unix_socket(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  check(fd.valid(), "socket failed", std::strerror(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The strict bound leaves room for the terminating NUL that memcpy copies below.
  check(path.size() < sizeof address.sun_path, "socket path too long", path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  check(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind failed",
        std::strerror(errno));
  // No port is set here, so port() reports 0 for a Unix socket.
  return std::make_unique<RawServer>(new_state(std::move(fd)));
}

std::uint16_t RawServer::port() const { return state_->port; }

void RawServer::serve(std::vector<std::string> replies) {
  std::unique_lock lock(state_->mutex);
  state_->replies = std::move(replies);
  state_->next = 0;
  // The lock stays held across the wake; the wait below releases it, so run() can take the mutex
  // and acknowledge.
  const auto generation = ++state_->generation;
  state_->wake();
  // No connection of the new round may be taken for one of the old round.
  state_->changed.wait(lock, [&] { return state_->acknowledged == generation; });
}

}  // namespace moxtrellan::fuzz
