#include "support/shutdown.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "support/standard_error.hpp"

namespace moxtrellan {

ShutdownFlag::Sender& ShutdownFlag::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ShutdownFlag::Sender::~Sender() { close(); }

void ShutdownFlag::Sender::send() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->set = true;
  }
  state_->stop.request_stop();
  state_->changed.notify_all();
}

void ShutdownFlag::Sender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->stop.request_stop();
  state_->changed.notify_all();
  state_.reset();
}

bool ShutdownFlag::Receiver::wait_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  auto stop = [this] { return state_->set || state_->closed; };
  // Long waits are taken in slices so that the deadline arithmetic never overflows.
  constexpr auto kSlice = std::chrono::hours(24);
  while (timeout > kSlice) {
    if (state_->changed.wait_for(lock, kSlice, stop)) return true;
    timeout -= kSlice;
  }
  return state_->changed.wait_for(lock, timeout, stop);
}

bool ShutdownFlag::Receiver::stop_requested() const {
  std::lock_guard lock(state_->mutex);
  return state_->set || state_->closed;
}

std::stop_token ShutdownFlag::Receiver::stop_token() const { return state_->stop.get_token(); }

std::pair<ShutdownFlag::Sender, ShutdownFlag::Receiver> ShutdownFlag::create() {
  auto state = std::make_shared<State>();
  return {Sender(state), Receiver(state)};
}

std::chrono::nanoseconds seconds_to_wait(std::uint64_t seconds) {
  constexpr std::uint64_t kMaxSeconds =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max() / 1'000'000'000);
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kMaxSeconds)));
}

namespace {

// Write end of the self-pipe; set once, before the handlers are installed.
int signal_pipe_write = -1;

extern "C" void on_shutdown_signal(int signo) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signo);
  (void)!::write(signal_pipe_write, &byte, 1);
  errno = saved;
}

bool install_handler(int signo) {
  struct sigaction action {};
  action.sa_handler = on_shutdown_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(signo, &action, nullptr) == 0;
}

}  // namespace

void spawn_shutdown_listener(ShutdownSender sender) {
  static int read_end = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    signal_pipe_write = fds[1];
    return fds[0];
  }();
  if (read_end < 0) {
    support::write_to_stderr(fmt::format("Failed to install Ctrl+C handler: {}\n", std::strerror(errno)));
    return;  // the sender is dropped: receivers see a closed flag
  }
  if (!install_handler(SIGINT)) {
    support::write_to_stderr(fmt::format("Failed to install Ctrl+C handler: {}\n", std::strerror(errno)));
    return;
  }
  if (!install_handler(SIGTERM)) {
    support::write_to_stderr(fmt::format("Failed to install SIGTERM handler: {}\n", std::strerror(errno)));
    return;
  }
  std::thread([sender = std::move(sender)]() mutable {
    pollfd pfd{read_end, POLLIN, 0};
    while (true) {
      const int n = ::poll(&pfd, 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // cannot wait any more: drop the sender (a closed flag means stop)
      unsigned char buffer[16];
      if (::read(read_end, buffer, sizeof buffer) > 0) {
        sender.send();
        break;
      }
    }
  }).detach();
}

}  // namespace moxtrellan
