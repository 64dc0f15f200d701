/*
 * Runs the agent binary as a child process in a scratch directory and collects what it writes.
 * TempDir makes, fills and later deletes that directory, and agent_in points AgentOptions at a
 * config inside it. AgentProcess forks and execs the binary, and two reader threads copy its
 * stdout and stderr pipes into strings in Shared under one mutex, waking waiters through a
 * condition variable. wait_exit reaps the child and then joins the readers, so out() and err()
 * called after it hold the complete output; run_agent wraps that cycle with a timeout.
 */
#include "testkit/agent_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/file.hpp"
#include "testkit/paths.hpp"

namespace moxtrellan::testkit {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "moxtrellan-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in pattern in place and creates the directory, so pattern then
  // holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  const auto file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::filesystem::path TempDir::write_executable(const std::string& name, const std::string& content) const {
  const auto file = write(name, content);
  std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  return file;
}

std::string read_file(const std::filesystem::path& path) {
  // The cap is 1 GiB; whatever support::read_file does not return comes back as an empty string,
  // just like an empty file.
  constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
  return support::read_file(path.string(), kMaxBytes).value_or(std::string());
}

std::string log_file_text(const std::filesystem::path& directory) {
  std::string text;
  std::error_code ec;
  // Files are joined in directory_iterator order, which is unspecified; a missing directory sets
  // ec and gives an empty string.
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    if (entry.is_regular_file()) text += read_file(entry.path());
  }
  return text;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

AgentOptions agent_in(const TempDir& dir, const std::filesystem::path& config) {
  AgentOptions o;
  o.args = {config.string()};
  o.cwd = dir.path();
  o.env["HOME"] = dir.path().string();
  o.env["NO_COLOR"] = "1";
  return o;
}

struct AgentProcess::Shared {
  std::mutex mutex;
  std::condition_variable grew;
  std::string out;
  std::string err;
  std::thread out_reader;
  std::thread err_reader;
};

namespace {

// Copies the descriptor into sink until end of file or an error, retrying reads cut short by a
// signal, and wakes all waiters after each chunk so they can search again.
void read_into(int fd, std::string& sink, std::mutex& mutex, std::condition_variable& grew) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard lock(mutex);
      sink.append(buffer, static_cast<std::size_t>(n));
    }
    grew.notify_all();
  }
  ::close(fd);
}

}  // namespace

AgentProcess::AgentProcess(AgentOptions options) : shared_(std::make_unique<Shared>()) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env_strings;
  std::map<std::string, std::optional<std::string>> env = options.env;
  // PATH is defaulted only when the caller did not name it: {"PATH", nullopt} keeps the key, is
  // skipped below, and leaves the child with no PATH.
  if (!env.contains("PATH")) env["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (const auto& [key, value] : env) {
    if (value) env_strings.push_back(key + "=" + *value);
  }
  std::vector<char*> envp;
  // envp and argv point into strings built before fork, so the child only reads memory and never
  // allocates.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string binary = options.binary.empty() ? agent_binary() : options.binary;
  std::vector<std::string> args_storage{binary};
  args_storage.insert(args_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string cwd = options.cwd.empty() ? std::string() : options.cwd.string();

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Child: only async-signal-safe calls from here on.
    sigset_t none;
    sigemptyset(&none);
    // A signal mask and ignored signals survive exec, so the mask is cleared and SIGPIPE reset,
    // keeping the test process's settings out of the agent.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Copies made by dup2 do not carry O_CLOEXEC, so descriptors 0, 1 and 2 survive execve while
    // the pipe2 originals close.
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    if (options.close_stdout) {
      ::close(1);
    } else {
      ::dup2(options.stdout_to_pipe ? out_pipe[1] : devnull, 1);
    }
    ::dup2(err_pipe[1], 2);
    // 126 for a failed chdir and 127 for a failed execve, the codes a shell uses for these cases.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent has closed its write ends, so a reader sees end of file once every holder of the
  // pipe's write end has exited; with stdout not piped the out reader ends at once.
  auto& sh = *shared_;
  sh.out_reader = std::thread(read_into, out_pipe[0], std::ref(sh.out), std::ref(sh.mutex), std::ref(sh.grew));
  sh.err_reader = std::thread(read_into, err_pipe[0], std::ref(sh.err), std::ref(sh.mutex), std::ref(sh.grew));
}

AgentProcess::~AgentProcess() {
  // No recorded status means the child was never reaped, so it is killed and waited for before the
  // readers are joined.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (shared_->out_reader.joinable()) shared_->out_reader.join();
  if (shared_->err_reader.joinable()) shared_->err_reader.join();
}

bool AgentProcess::wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  // The predicate is tested before sleeping, so text already collected returns true at once; each
  // reader notify reruns the search over the whole buffer.
  return shared_->grew.wait_for(lock, timeout, [&] { return shared_->out.find(text) != std::string::npos; });
}

bool AgentProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->grew.wait_for(lock, timeout, [&] { return shared_->err.find(text) != std::string::npos; });
}

void AgentProcess::signal(int signo) { ::kill(pid_, signo); }

std::optional<int> AgentProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A normal exit gives its code and a death by signal gives 128 plus its number: SIGKILL (9)
      // reads as 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (shared_->out_reader.joinable()) shared_->out_reader.join();
      if (shared_->err_reader.joinable()) shared_->err_reader.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string AgentProcess::out() {
  std::lock_guard lock(shared_->mutex);
  return shared_->out;
}

std::string AgentProcess::err() {
  std::lock_guard lock(shared_->mutex);
  return shared_->err;
}

AgentRun run_agent(AgentOptions options, std::chrono::milliseconds timeout) {
  AgentProcess process(std::move(options));
  const auto status = process.wait_exit(timeout);
  if (!status) {
    // After a timeout the child is killed and reaped with a bounded wait, and the run reports -1
    // with whatever output was collected.
    process.signal(SIGKILL);
    process.wait_exit(std::chrono::seconds(5));
    return {-1, process.out(), process.err()};
  }
  return {*status, process.out(), process.err()};
}

}  // namespace moxtrellan::testkit
