/*
 * Runs a poll loop on one thread that serves scripted Redis replies on a loopback listener. Each
 * accepted connection parses incoming commands with a hiredis reader and passes each command's
 * string words, with the connection number, to the answer function. A returned FakeRedisAnswer is
 * queued as an Outgoing; nullopt makes the connection silent. Queued answers go out in order: each
 * starts once its delay has passed after it reaches the front, and sends its head and then
 * repeated units up to its total. The counts of accepted connections, bytes sent, and bytes per
 * closed connection are kept under mutex_ and signalled through changed_. The destructor writes to
 * the wake descriptor to end the loop.
 */
#include "collector/redis/fake_redis_server.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "support/c_ptr.hpp"
#include "testkit/loopback_port.hpp"

namespace moxtrellan::testkit {

namespace {

using support::UniqueFd;
using ReaderPtr = support::CPtr<redisReader, redisReaderFree>;
using ReplyPtr = support::CPtr<redisReply, freeReplyObject>;

// Used both as the socket send buffer and as the least size of an Outgoing filler, so the kernel
// holds little beyond what the client has read.
constexpr int kSendBuffer = 64 * 1024;

using Clock = std::chrono::steady_clock;

// An answer on its way out: its units are sent from `filler`, whole units of some 64 KiB.
// It may go out from `due` on, set once it is the first answer waiting.
struct Outgoing {
  FakeRedisAnswer answer;
  std::string filler;
  std::size_t sent = 0;
  std::optional<Clock::time_point> due;

  explicit Outgoing(FakeRedisAnswer a) : answer(std::move(a)) {
    // With no unit, only the head goes out, whatever total was asked.
    if (answer.unit.empty()) {
      answer.total = answer.head.size();
      return;
    }
    // The total is raised to at least the head size. The filler is the unit repeated until it
    // reaches 64 KiB, so it always holds whole units: a 3-byte unit gives 21846 copies, or 65538
    // bytes.
    answer.total = std::max(answer.total, answer.head.size());
    while (filler.size() < static_cast<std::size_t>(kSendBuffer)) filler += answer.unit;
  }

  // The next bytes to send; empty when all have gone.
  std::string_view next() const {
    if (sent >= answer.total) return {};
    if (sent < answer.head.size()) return std::string_view(answer.head).substr(sent);
    // The offset is the position inside a unit. Example: head 5, unit 3, sent 12 gives (12-5)%3=1,
    // so the slice starts one byte into a unit, then is capped at total minus sent.
    const std::string_view units = std::string_view(filler).substr((sent - answer.head.size()) % answer.unit.size());
    return units.substr(0, std::min(units.size(), answer.total - sent));
  }
};

}  // namespace

std::string bulk_string(std::string_view text) { return fmt::format("${}\r\n{}\r\n", text.size(), text); }

struct FakeRedisServer::Connection {
  UniqueFd fd;
  std::size_t number = 0;
  ReaderPtr reader{redisReaderCreate()};  // commands come as arrays of bulk strings
  std::deque<Outgoing> pending;           // answers not yet sent in full
  std::size_t sent = 0;                   // in all
  bool silent = false;                    // a command is never answered: nothing after it either

  // The next bytes of the first answer not sent in full; empty when there is none, or when
  // it is not due yet (then `due` tells when).
  std::string_view next_bytes(Clock::time_point now, std::optional<Clock::time_point>& due) {
    while (!pending.empty()) {
      Outgoing& first = pending.front();
      // `due` is set when the answer first reaches the front, so its delay counts from then, not
      // from when it was queued.
      if (!first.due) first.due = now + first.answer.delay;
      if (*first.due > now) {
        // An answer not yet due holds back everything behind it; the earliest due time across
        // connections is reported to the caller.
        due = due ? std::min(*due, *first.due) : first.due;
        return {};
      }
      if (const auto bytes = first.next(); !bytes.empty()) return bytes;
      // A fully sent answer is dropped so the next one can start.
      pending.pop_front();
    }
    return {};
  }

  void queue(FakeRedisAnswer answer) {
    std::string unasked = std::move(answer.unasked);
    const auto after = answer.unasked_after;
    pending.emplace_back(std::move(answer));
    // Unasked bytes follow as a separate answer. Its delay counts from when it reaches the front,
    // that is, once the answer before it is sent in full.
    if (unasked.empty()) return;
    FakeRedisAnswer own = FakeRedisAnswer::bytes(std::move(unasked));
    own.delay = after;
    pending.emplace_back(std::move(own));
  }
};

FakeRedisServer::FakeRedisServer(Answer answer) : answer_(std::move(answer)) {
  auto sockets = server_sockets("fake Redis server");
  listen_fd_ = std::move(sockets.listener.fd);
  port_ = sockets.listener.port;
  wake_fd_ = std::move(sockets.wake);
  // The thread starts last, after the descriptors and port it uses are set.
  thread_ = std::thread([this] { run(); });
}

FakeRedisServer::~FakeRedisServer() {
  const std::uint64_t one = 1;
  // A readable wake descriptor makes run() return; join waits for that.
  [[maybe_unused]] const auto n = ::write(wake_fd_.get(), &one, sizeof one);
  thread_.join();
}

std::size_t FakeRedisServer::connections() const {
  const std::lock_guard lock(mutex_);
  return accepted_;
}

bool FakeRedisServer::wait_for_sent(std::size_t bytes, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts bytes sent over all connections together.
  return changed_.wait_for(lock, timeout, [&] { return sent_ >= bytes; });
}

std::vector<std::size_t> FakeRedisServer::wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // On time-out the list may be shorter than `count`; it is returned anyway.
  changed_.wait_for(lock, timeout, [&] { return closed_.size() >= count; });
  return closed_;
}

void FakeRedisServer::run() {
  std::vector<Connection> connections;
  while (true) {
    // fds[0] is the wake descriptor and fds[1] the listener. fds[i+2] belongs to connections[i]; a
    // connection accepted in this round has no entry until the next round.
    std::vector<pollfd> fds{{wake_fd_.get(), POLLIN, 0}, {listen_fd_.get(), POLLIN, 0}};
    const auto now = Clock::now();
    std::optional<Clock::time_point> due;  // of the first answer held back
    for (auto& c : connections) {
      // POLLOUT is asked only when bytes are ready; a writable socket with nothing due would make
      // poll return at once.
      const bool ready = !c.next_bytes(now, due).empty();
      fds.push_back({c.fd.get(), static_cast<short>(POLLIN | (ready ? POLLOUT : 0)), 0});
    }
    const int timeout =
        due ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*due - now).count()) : -1;
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      // Non-blocking, so a recv or send never stalls the loop for other connections.
      UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd.valid()) {
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
        const std::lock_guard lock(mutex_);
        Connection c;
        c.fd = std::move(fd);
        // Numbers start at 1 and are not reused.
        c.number = ++accepted_;
        connections.push_back(std::move(c));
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
        // A zero read means the peer closed; EAGAIN and EINTR leave the connection open. Only one
        // read happens per round.
        closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        if (n > 0) redisReaderFeed(c.reader.get(), buffer.data(), static_cast<std::size_t>(n));
        void* raw = nullptr;
        // One read may carry several commands, so all complete ones are parsed. Once the
        // connection is silent, the rest is left unread in the reader.
        while (!closed && !c.silent && redisReaderGetReply(c.reader.get(), &raw) == REDIS_OK && raw != nullptr) {
          const ReplyPtr command(static_cast<redisReply*>(raw));
          std::vector<std::string> words;
          // Non-array commands and elements that are not strings add no words.
          if (command->type == REDIS_REPLY_ARRAY) {
            for (std::size_t k = 0; k < command->elements; ++k) {
              const redisReply* word = command->element[k];
              if (word->type == REDIS_REPLY_STRING) words.emplace_back(word->str, word->len);
            }
          }
          if (auto a = answer_(c.number, words)) {
            c.queue(std::move(*a));
          } else {
            c.silent = true;
          }
        }
      }
      if (!closed && (events & POLLOUT) != 0) {
        std::optional<Clock::time_point> later;
        // Asked again with a fresh time, since the check before poll may be stale.
        const std::string_view next = c.next_bytes(Clock::now(), later);
        if (!next.empty()) {
          const ssize_t n = ::send(c.fd.get(), next.data(), next.size(), MSG_NOSIGNAL);
          if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            // The front answer is the one whose bytes were just sent, because next_bytes drops
            // finished answers before returning.
            c.pending.front().sent += static_cast<std::size_t>(n);
            {
              const std::lock_guard lock(mutex_);
              sent_ += static_cast<std::size_t>(n);
            }
            changed_.notify_all();
          }
          // A short send leaves the rest for the next round; only a real error closes.
          closed = n < 0 && errno != EAGAIN && errno != EINTR;
        }
      }
      if (closed) ended.push_back(i);
    }
    if (ended.empty()) continue;
    {
      const std::lock_guard lock(mutex_);
      for (const auto i : ended) closed_.push_back(connections[i].sent);
    }
    changed_.notify_all();
    // Erasing from the back keeps the remaining recorded indexes valid.
    for (auto i = ended.rbegin(); i != ended.rend(); ++i) {
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(*i));
    }
  }
}

}  // namespace moxtrellan::testkit
