#pragma once
// What the benchmark programs that stand up a fake server share: the server runs in a child
// process of its own, so that only the measured code's memory counts in this process's
// figures, and the figures are read from /proc/self/status.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/unique_fd.hpp"

namespace moxtrellan::bench {

// The line of /proc/self/status that starts with `key` ("VmHWM"), as it stands.
inline std::string status_line(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return line;
  }
  return std::string(key) + " ?";
}

class ServedChild {
 public:
  // Handed to the child's `serve`: gives the parent `line` (the server's address, without a
  // line break), then serves until the parent goes, and ends the child.
  using HandOver = std::function<void(std::string_view line)>;

  // Forks now, so call it before this process starts a thread. The child runs `serve`, which
  // sets its server up and calls the hand-over; none when the child could not be made or
  // handed nothing over.
  static std::optional<ServedChild> start(const std::function<void(const HandOver&)>& serve) {
    int ready[2];
    int done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
      close(ready[0]);
      close(done[1]);
      serve([&](std::string_view line) {
        const std::string text = std::string(line) + "\n";
        if (write(ready[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(1);
        char byte = 0;
        while (read(done[0], &byte, 1) > 0) {
        }
        std::_Exit(0);
      });
      std::_Exit(1);
    }
    close(ready[1]);
    close(done[0]);
    std::string line;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    close(ready[0]);
    ServedChild served(child, support::UniqueFd(done[1]), std::move(line));
    if (served.line_.empty()) return std::nullopt;
    return served;
  }

  ServedChild(ServedChild&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), done_(std::move(other.done_)), line_(std::move(other.line_)) {}
  ServedChild& operator=(ServedChild&&) = delete;
  // Tells the child to end, and waits for it.
  ~ServedChild() {
    done_.reset();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  const std::string& line() const { return line_; }

 private:
  ServedChild(pid_t pid, support::UniqueFd done, std::string line)
      : pid_(pid), done_(std::move(done)), line_(std::move(line)) {}
  pid_t pid_;
  support::UniqueFd done_;  // closed: the child ends
  std::string line_;
};

}  // namespace moxtrellan::bench
