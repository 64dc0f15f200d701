#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace moxtrellan::testkit {

// The first of `names` found as an executable in a directory of PATH, then of /usr/sbin,
// /sbin and /usr/bin (server programs live in sbin, which a test's PATH may lack).
std::optional<std::filesystem::path> find_program(std::initializer_list<const char*> names);

// A server program that a test runs as its child, in the foreground: standard input from
// /dev/null, its output appended to a log file (or dropped), and it dies with the test
// program. It is stopped when the object goes: SIGTERM, then SIGKILL after a bounded wait.
class ChildServer {
 public:
  enum class Start {
    ready,      // ready() held within the limit
    exited,     // the program ended first (a taken port, bad options)
    timed_out,  // it ran but was not ready within the limit; it has been killed
    failed,     // it could not be started
  };

  ChildServer() = default;
  ChildServer(ChildServer&& other) noexcept;
  ChildServer& operator=(ChildServer&& other) noexcept;
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;
  ~ChildServer();

  // Starts `argv` (argv[0] a path; an empty `log_file` drops the output) and waits at most
  // `limit`, looking every few milliseconds, until `ready()` holds. Only a ready server
  // stays running.
  Start start(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
              const std::function<bool()>& ready, std::chrono::milliseconds limit);

  // Ends the server (a paused one is let go on first so that it can end): SIGTERM, then
  // SIGKILL when it has not ended within `limit`. False when it had to be killed.
  bool stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Freezes the server (SIGSTOP) and lets it go on (SIGCONT).
  void pause() const;
  void resume() const;

  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace moxtrellan::testkit
