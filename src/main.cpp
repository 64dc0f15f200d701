#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent.hpp"

namespace {

// A write to a closed pipe or socket fails with an error instead of ending the process,
// and descriptors 0 to 2 are always open, so no file the agent opens can take their place.
void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Background threads (poller, log retention, signal listener) may still be running:
  // end the process without running static destructors under their feet.
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (!moxtrellan::arguments_are_text(args)) {
    fmt::print(stderr, "Error: a command-line argument is not valid UTF-8 text\n");
    finish(101);
  }
  auto result = moxtrellan::agent_main(args);
  if (!result) {
    fmt::print(stderr, "Error: {}\n", result.error().debug);
    finish(1);
  }
  finish(0);
}
