#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moxtrellan::testkit {

// A temporary directory removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;
  // The same, made executable (mode 0755): a stub program or a wrapper script.
  std::filesystem::path write_executable(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The files of a log directory (the agent adds the date to the configured name), one
// after another; empty when there are none.
std::string log_file_text(const std::filesystem::path& directory);

// Looks at `condition` every few milliseconds until it holds; false when it still does
// not after `timeout`.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

struct AgentOptions {
  std::string binary;  // empty: the agent binary
  std::vector<std::string> args;
  std::filesystem::path cwd;
  // Environment: starts empty but for PATH; these are added. A value of nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
  bool stdout_to_pipe = true;  // otherwise /dev/null
  bool close_stdout = false;   // start with descriptor 1 closed
};

// The agent reading `config`, run in `dir`, which is also its HOME, without colours.
AgentOptions agent_in(const TempDir& dir, const std::filesystem::path& config);

// The agent binary running as a child process, its output collected by a reader thread.
class AgentProcess {
 public:
  explicit AgentProcess(AgentOptions options);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Waits until the collected standard output holds `text`; false on timeout.
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout);
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout);
  void signal(int signo);
  // The exit status (or 128 + signal), or nullopt when still running after the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string out();
  std::string err();
  pid_t pid() const { return pid_; }

 private:
  struct Shared;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::unique_ptr<Shared> shared_;
};

// Runs the agent to completion (bounded), returning status, stdout and stderr.
struct AgentRun {
  int status;
  std::string out;
  std::string err;
};
AgentRun run_agent(AgentOptions options, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace moxtrellan::testkit
