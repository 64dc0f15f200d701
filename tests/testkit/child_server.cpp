/*
 * Runs a server program as a child of the test process for the length of a test. find_program
 * picks its path; start forks and execs it, then polls until it is ready, has exited or runs out
 * of time, and keeps its pid only when ready. stop, the destructor and move assignment end a held
 * server with SIGTERM, then SIGKILL, and reap it.
 */
#include "testkit/child_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

namespace moxtrellan::testkit {

namespace {

using namespace std::chrono_literals;

// Waits at most `limit` for `pid` to end; true when it did.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::initializer_list<const char*> names) {
  std::vector<std::filesystem::path> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // Empty entries from a leading, doubled or trailing colon are skipped: "a::b" yields a and
      // b.
      if (colon != 0) dirs.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin"}) dirs.emplace_back(dir);
  // Names are tried in order, each across every directory, so an earlier name found anywhere beats
  // a later name in an earlier directory.
  for (const char* name : names) {
    for (const auto& dir : dirs) {
      auto candidate = dir / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::nullopt;
}

// Leaving -1 in other makes its destructor and stop do nothing.
ChildServer::ChildServer(ChildServer&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildServer& ChildServer::operator=(ChildServer&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildServer::~ChildServer() { stop(); }

ChildServer::Start ChildServer::start(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
                                      const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  stop();
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string output = log_file.empty() ? std::string("/dev/null") : log_file.string();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return Start::failed;
  if (pid == 0) {
    // The server goes with the test program, even when that one dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test process died between fork and prctl, the death signal would never arrive; a
    // changed parent pid shows that, so the child exits.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Exit is checked before ready(), so a program that ended at once reports exited even if
    // ready() would hold for another reason.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return Start::exited;
    if (ready()) {
      pid_ = pid;
      return Start::ready;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // A limit of zero or less skips the loop and lands here.
  return Start::timed_out;
}

bool ChildServer::stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return true;
  // pid_ is cleared first, so running() turns false and a second stop returns true at once.
  const pid_t pid = std::exchange(pid_, -1);
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  // SIGCONT after SIGTERM lets a paused server run and act on the pending SIGTERM.
  if (reaped_within(pid, limit)) return true;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

void ChildServer::pause() const {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void ChildServer::resume() const {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

}  // namespace moxtrellan::testkit
