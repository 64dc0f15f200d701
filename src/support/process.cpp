#include "support/process.hpp"
#include "support/abandoned.hpp"
#include "support/c_ptr.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace moxtrellan::support {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

tl::expected<Pipe, int> make_pipe() {
  std::array<int, 2> fds{-1, -1};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return tl::unexpected(errno);
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  const int flags = ::fcntl(p.read.get(), F_GETFL);
  ::fcntl(p.read.get(), F_SETFL, flags | O_NONBLOCK);
  return p;
}

// One captured stream: its pipe's read end and what has been kept of it.
struct Reader {
  UniqueFd fd;
  std::string* sink = nullptr;
  bool* truncated = nullptr;
  bool open() const { return fd.valid(); }
};

// Reads what is there now. Closes the reader at end of file or on a hard error.
void drain(Reader& r, std::size_t limit) {
  std::array<char, 16384> buf{};
  while (r.open()) {
    const ssize_t n = ::read(r.fd.get(), buf.data(), buf.size());
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      const std::size_t room = limit > r.sink->size() ? limit - r.sink->size() : 0;
      r.sink->append(buf.data(), std::min(room, got));
      if (got > room) *r.truncated = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    r.fd.reset();  // end of file, or an error we cannot recover from
  }
}

// Waits for the child (blocking). False when its status cannot be collected.
bool reap(pid_t pid, ProcessResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return true;
}

// Non-blocking check. True when the child has ended and was reaped (or cannot be waited for,
// reported through `wait_failed`).
bool try_reap(pid_t pid, ProcessResult& result, bool& wait_failed) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      wait_failed = true;
      return true;
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    return true;
  }
}

void kill_child(pid_t pid) {
  ::kill(-pid, SIGKILL);  // its process group: a script's own children go too
  ::kill(pid, SIGKILL);
}

ProcessError cancelled() { return ProcessError(ProcessError::Kind::Cancelled, std::string(kAbandonedText)); }

// Readable once the stop is requested, so that the wait for the child wakes at once. Not
// valid when the stop can never be requested (or the descriptor cannot be had: then the
// wait looks at the stop again shortly).
class StopWake {
 public:
  explicit StopWake(const std::stop_token& stop) {
    if (!stop.stop_possible()) return;
    fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fd_.valid()) callback_.emplace(stop, Signal{fd_.get()});
  }
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
    }
  };
  UniqueFd fd_;
  std::optional<std::stop_callback<Signal>> callback_;  // goes before the descriptor it writes to
};

}  // namespace

tl::expected<ProcessResult, ProcessError> run_program(std::string_view program,
                                                      const std::vector<std::string>& args,
                                                      const ProcessOptions& options) {
  const std::string program_text(program);
  // Error texts name the program escaped: it may come from the configuration.
  auto could_not_start = [&](int err) {
    return tl::unexpected(ProcessError(ProcessError::Kind::CouldNotStart,
                                       fmt::format("could not start {}: {}", log_text(program_text),
                                                   std::strerror(err))));
  };
  if (program_text.empty()) return could_not_start(ENOENT);

  ProcessResult result;
  std::array<Reader, 2> readers;
  std::array<UniqueFd, 2> write_ends;
  const std::array<StreamMode, 2> modes{options.stdout_mode, options.stderr_mode};
  for (std::size_t i = 0; i < 2; ++i) {
    if (modes[i] != StreamMode::Capture) continue;
    auto p = make_pipe();
    if (!p) return could_not_start(p.error());
    readers[i].fd = std::move(p->read);
    write_ends[i] = std::move(p->write);
  }
  readers[0].sink = &result.out;
  readers[0].truncated = &result.out_truncated;
  readers[1].sink = &result.err;
  readers[1].truncated = &result.err_truncated;

  posix_spawn_file_actions_t fa_storage;
  if (const int e = posix_spawn_file_actions_init(&fa_storage); e != 0) return could_not_start(e);
  CPtr<posix_spawn_file_actions_t, posix_spawn_file_actions_destroy> fa(&fa_storage);
  posix_spawnattr_t attr_storage;
  if (const int e = posix_spawnattr_init(&attr_storage); e != 0) return could_not_start(e);
  CPtr<posix_spawnattr_t, posix_spawnattr_destroy> attr(&attr_storage);

  int e = posix_spawn_file_actions_addopen(fa.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  for (std::size_t i = 0; i < 2 && e == 0; ++i) {
    const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
    if (modes[i] == StreamMode::Capture) {
      e = posix_spawn_file_actions_adddup2(fa.get(), write_ends[i].get(), target);
    } else if (modes[i] == StreamMode::Discard) {
      e = posix_spawn_file_actions_addopen(fa.get(), target, "/dev/null", O_WRONLY, 0);
    }
  }
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  if (e == 0) e = posix_spawnattr_setsigdefault(attr.get(), &all_signals);
  if (e == 0) e = posix_spawnattr_setsigmask(attr.get(), &no_signals);
  if (e == 0) e = posix_spawnattr_setpgroup(attr.get(), 0);
  if (e == 0) {
    e = posix_spawnattr_setflags(attr.get(),
                                 POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  if (e != 0) return could_not_start(e);

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program_text);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Made before the child, so that no request of the stop from here on goes unseen.
  const StopWake stop_wake(options.stop);
  if (options.stop.stop_requested()) return tl::unexpected(cancelled());
  pid_t pid = -1;
  e = posix_spawnp(&pid, program_text.c_str(), fa.get(), attr.get(), argv.data(), environ);
  if (e != 0) return could_not_start(e);
  for (auto& w : write_ends) w.reset();

  // A pidfd tells us when the child ends even while a grandchild keeps a pipe open.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const auto deadline = Clock::now() + options.time_limit;
  bool exited = false;
  bool wait_failed = false;
  while (true) {
    if (!exited) exited = try_reap(pid, result, wait_failed);
    if (exited) {
      // Everything the child wrote is in the pipes now; take what is there and stop.
      for (auto& r : readers) drain(r, options.output_limit);
      break;
    }
    if (options.stop.stop_requested()) {
      kill_child(pid);
      reap(pid, result);
      return tl::unexpected(cancelled());
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      kill_child(pid);
      reap(pid, result);
      return tl::unexpected(ProcessError(
          ProcessError::Kind::TimedOut,
          fmt::format("{} did not finish within {} ms and was killed", log_text(program_text),
                      options.time_limit.count())));
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();

    std::array<pollfd, 4> fds{};
    nfds_t n = 0;
    std::array<Reader*, 2> polled{};
    for (auto& r : readers) {
      if (!r.open()) continue;
      polled[n] = &r;
      fds[n++] = pollfd{r.fd.get(), POLLIN, 0};
    }
    int timeout = static_cast<int>(std::min<long long>(left, 1000 * 60));
    if (pidfd.valid()) {
      fds[n++] = pollfd{pidfd.get(), POLLIN, 0};
    } else {
      timeout = std::min(timeout, 10);  // no pidfd (old kernel): look at the child again shortly
    }
    if (stop_wake.valid()) {
      fds[n++] = pollfd{stop_wake.fd(), POLLIN, 0};
    } else if (options.stop.stop_possible()) {
      timeout = std::min(timeout, 100);
    }
    const int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0 && errno != EINTR) {
      kill_child(pid);
      reap(pid, result);
      return tl::unexpected(ProcessError(ProcessError::Kind::WaitFailed,
                                         fmt::format("{} could not be waited for: {}", log_text(program_text),
                                                     std::strerror(errno))));
    }
    for (nfds_t i = 0; i < n && ready > 0; ++i) {
      if (i < 2 && polled[i] != nullptr && fds[i].revents != 0) drain(*polled[i], options.output_limit);
    }
  }
  if (wait_failed) {
    return tl::unexpected(
        ProcessError(ProcessError::Kind::WaitFailed,
                     fmt::format("{} could not be waited for", log_text(program_text))));
  }
  return result;
}

}  // namespace moxtrellan::support
