#pragma once
// Helpers of the system collector's tests: a copy of the fixture host tree, and stub
// "which" and "systemctl" programs on PATH.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "testkit/agent_process.hpp"
#include "testkit/paths.hpp"

namespace moxtrellan::collector::system::test {

namespace fs = std::filesystem;

// A writable copy of tests/collector/system/fixtures/host.
class FixtureHost {
 public:
  FixtureHost() {
    fs::copy(fs::path(testkit::source_dir()) / "tests/collector/system/fixtures/host", root(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  fs::path root() const { return dir_.path() / "host"; }
  // Writes a file of the tree ("proc/1234/comm") and returns its path.
  fs::path write(const std::string& relative, const std::string& content) const {
    return dir_.write("host/" + relative, content);
  }

 private:
  testkit::TempDir dir_;
};

// Sets PATH for the test and puts the old value back afterwards.
class PathGuard {
 public:
  explicit PathGuard(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathGuard() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

// What the stub service manager answers.
struct SystemctlStub {
  std::map<std::string, int> is_active{};        // exit status of "is-active --quiet <unit>" (default 4)
  std::set<std::string> is_active_signalled{};   // "is-active" ends by SIGKILL
  std::map<std::string, std::string> main_pid{}; // output of "show --property=MainPID" (default "0")
  std::set<std::string> not_found{};             // LoadState "not-found" (else "loaded")
  std::string list_units{};                      // output of "list-units ..."
};

// A directory of stub programs that becomes the whole PATH. The scripts use shell
// built-ins only, so nothing else is found on that PATH.
class StubPath {
 public:
  // `which` answers 0 for these program names, 1 for the rest.
  void which(const std::set<std::string>& found) const {
    std::string script = "#!/bin/sh\n";
    for (const auto& name : found) script += "[ \"$1\" = '" + name + "' ] && exit 0\n";
    script += "exit 1\n";
    program("which", script);
  }

  void systemctl(const SystemctlStub& stub) const {
    std::string script = "#!/bin/sh\n";
    script += "if [ \"$1\" = is-active ]; then\n  case \"$3\" in\n";
    for (const auto& unit : stub.is_active_signalled) script += "  '" + unit + "') kill -KILL $$ ;;\n";
    for (const auto& [unit, status] : stub.is_active) script += "  '" + unit + "') exit " + std::to_string(status) + " ;;\n";
    script += "  esac\n  exit 4\nfi\n";
    script += "if [ \"$1\" = show ] && [ \"$2\" = --property=MainPID ]; then\n  case \"$4\" in\n";
    for (const auto& [unit, out] : stub.main_pid) script += "  '" + unit + "') echo '" + out + "'; exit 0 ;;\n";
    script += "  esac\n  echo 0\n  exit 0\nfi\n";
    script += "if [ \"$1\" = show ] && [ \"$2\" = --property=LoadState ]; then\n  case \"$4\" in\n";
    for (const auto& unit : stub.not_found) script += "  '" + unit + "') echo not-found; exit 0 ;;\n";
    script += "  esac\n  echo loaded\n  exit 0\nfi\n";
    script += "if [ \"$1\" = list-units ]; then\n  while IFS= read -r line; do printf '%s\\n' \"$line\"; done <<'UNITS'\n" +
              stub.list_units + "UNITS\n  exit 0\nfi\n";
    script += "exit 1\n";
    program("systemctl", script);
  }

  // A program that never ends by itself.
  void hang(const std::string& name) const { program(name, "#!/bin/sh\nexec /bin/sleep 600\n"); }

  std::string path() const { return dir_.path().string(); }

 private:
  void program(const std::string& name, const std::string& script) const {
    dir_.write_executable(name, script);
  }

  testkit::TempDir dir_;
};

}  // namespace moxtrellan::collector::system::test
