// Reading the server names through `nginx -T`, `sudo -n` and the configuration files,
// with stub programs standing in for nginx and sudo.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "collector/nginx/hostnames.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/log_capture.hpp"

namespace moxtrellan::collector::nginx {
namespace {

using testkit::TempDir;

// Each test gets a fresh TempDir, and stub nginx and sudo shell scripts are written into it.
// HostnameSources points sudo at the stub, so the host's own sudo is never run.
class NginxHostnames : public ::testing::Test {
 protected:
  // A shell script under the temporary directory.
  std::string script(const std::string& name, const std::string& body) {
    return dir_.write_executable(name, "#!/bin/sh\n" + body).string();
  }
  // Sources whose sudo is the given script and whose configuration files are `paths`.
  HostnameSources sources(const std::string& sudo, std::vector<std::filesystem::path> paths = {}) {
    // Fields not set here keep their HostnameSources defaults; tests change output_limit and
    // time_limit on the returned value.
    HostnameSources s;
    s.sudo_program = sudo;
    s.config_paths = std::move(paths);
    return s;
  }

  TempDir dir_;
};

TEST_F(NginxHostnames, DumpOfTheProgramItself) {
  // The stub exits 9 unless its first argument is exactly -T, which proves the dump flag is
  // passed. It prints a server block and then exits 1. The names come back lower-cased and sorted,
  // so B.example.com becomes b.example.com and is listed after a.example.com.
  const auto nginx = script("nginx", "[ \"$1\" = -T ] || exit 9\necho 'server {'\necho '  server_name B.example.com a.example.com;'\nexit 1\n");
  // This sudo stub leaves a marker file if it ever runs, and that file is checked below.
  const auto sudo = script("sudo", "touch " + (dir_.path() / "sudo-ran").string() + "\nexit 1\n");
  const auto names = read_nginx_hostnames(nginx, sources(sudo));
  ASSERT_TRUE(names) << names.error();
  // Output that declares servers counts even with a failing exit status; sudo is not asked.
  EXPECT_EQ(*names, (std::vector<std::string>{"a.example.com", "b.example.com"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "sudo-ran"));
}

TEST_F(NginxHostnames, SuccessfulDumpWithoutServersIsAnEmptyList) {
  const auto nginx = script("nginx", "echo 'events {}'\n");
  const auto names = read_nginx_hostnames(nginx, sources(script("sudo", "exit 1\n")));
  ASSERT_TRUE(names) << names.error();
  EXPECT_TRUE(names->empty());
}

TEST_F(NginxHostnames, SudoRunsTheSameDumpWithoutPrompting) {
  // The direct run prints a permission failure to stderr and exits 1, so the names have to come
  // from the sudo run.
  const auto nginx = script("nginx", "echo 'open() \"/run/nginx.pid\" failed (13: Permission denied)' >&2\nexit 1\n");
  const auto args_file = dir_.path() / "sudo-args";
  // The stub records its arguments. The expected text shows sudo gets -n (never prompt for a
  // password), then --, then the same nginx path and -T.
  const auto sudo = script("sudo", "printf '%s\\n' \"$*\" > " + args_file.string() +
                                       "\necho '  server_name via-sudo.example.com;'\nexit 0\n");
  const auto names = read_nginx_hostnames(nginx, sources(sudo));
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"via-sudo.example.com"});
  EXPECT_EQ(testkit::read_file(args_file), "-n -- " + nginx + " -T\n");
}

TEST_F(NginxHostnames, ConfigurationFilesWhenBothRunsFail) {
  const auto nginx = script("nginx", "echo denied >&2\nexit 1\n");
  const auto sudo = script("sudo", "echo 'sudo: a password is required' >&2\nexit 1\n");
  // Both runs fail here, so the listed paths are read instead: a file named directly, the files of
  // a directory one level deep (sub/three is not entered), and a missing path that adds nothing
  // and causes no error.
  const auto main_conf = dir_.write("etc/nginx.conf", "http {\n  server_name main.example.com;\n}\n");
  dir_.write("etc/sites/one", "server_name one.example.com Main.example.com;\n");
  dir_.write("etc/sites/two", "server_name two.example.com;\n");
  // The length 31 covers the 29 bytes of text plus the two trailing bytes. bad.example.com is
  // absent from the expected result, so this file contributes no names at all.
  dir_.write("etc/sites/bad", std::string("server_name bad.example.com;\n\xff\xfe", 31));
  dir_.write("etc/sites/sub/three", "server_name not-entered.example.com;\n");
  // The link points at two, so two.example.com appears once in the result whether or not the link
  // is followed.
  std::filesystem::create_symlink(dir_.path() / "etc/sites/two", dir_.path() / "etc/sites/link");
  const auto names = read_nginx_hostnames(
      nginx, sources(sudo, {main_conf, dir_.path() / "etc/sites", dir_.path() / "etc/missing"}));
  ASSERT_TRUE(names) << names.error();
  // Main.example.com from sites/one folds into main.example.com from the main file, so a name
  // repeated across files is listed once.
  EXPECT_EQ(*names, (std::vector<std::string>{"main.example.com", "one.example.com", "two.example.com"}));
}

TEST_F(NginxHostnames, FailureTexts) {
  struct Case {
    std::string name;
    std::string nginx_err;
    std::string sudo_err;
    std::string expected;
  };
  // printf adds a newline to each stderr text. The plain failure messages show it escaped as a
  // literal backslash-n. A permission problem is reported instead as up to three lines joined by "
  // | ", with the fourth dropped. 5001 is the 5000 x's plus that newline. 2026 is the joined text:
  // 2018 bytes of the first line + 3 + 1 + 3 + 1. Both are cut to 1024 bytes, then an ellipsis and
  // the full length.
  const std::vector<Case> cases = {
      {"sudo's message is preferred", "nginx: [emerg] open() failed (13: Permission denied)",
       "sudo: a password is required", "nginx -T failed: sudo: a password is required\\n"},
      {"silent sudo: the first run's permission problem, three lines",
       "line one: Permission denied\nline two\nline three\nline four", "",
       "nginx -T failed due to filesystem permissions. Check nginx config for invalid paths: "
       "line one: Permission denied | line two | line three"},
      {"read-only file system from sudo", "x", "mkdir() \"/var/lib/nginx\" failed (30: Read-only file system)",
       "nginx -T failed due to filesystem permissions. Check nginx config for invalid paths: "
       "mkdir() \"/var/lib/nginx\" failed (30: Read-only file system)"},
      {"other failure", "nginx: [emerg] unknown directive", "", "nginx -T failed: nginx: [emerg] unknown directive\\n"},
      {"a long message is cut for the log", std::string(5000, 'x'), "",
       "nginx -T failed: " + std::string(1024, 'x') + "\u2026 (5001 bytes)"},
      {"so are three long lines", std::string(2000, 'p') + " Permission denied\nb\nc", "",
       "nginx -T failed due to filesystem permissions. Check nginx config for invalid paths: " +
           std::string(1024, 'p') + "\u2026 (2026 bytes)"},
  };
  for (const auto& c : cases) {
    // The single quotes keep each case text literal for the shell, so a case text cannot itself
    // contain a single quote.
    const auto nginx = script("nginx", "printf '%s\\n' '" + c.nginx_err + "' >&2\nexit 1\n");
    const auto sudo = c.sudo_err.empty() ? script("sudo", "exit 1\n")
                                         : script("sudo", "printf '%s\\n' '" + c.sudo_err + "' >&2\nexit 1\n");
    // The only fallback path does not exist, so no configuration file can supply names and the
    // failure text of the runs is what comes back.
    const auto names = read_nginx_hostnames(nginx, sources(sudo, {dir_.path() / "none"}));
    ASSERT_FALSE(names) << c.name;
    EXPECT_EQ(names.error(), c.expected) << c.name;
  }
}

TEST_F(NginxHostnames, ProgramsThatCannotStart) {
  // A program that cannot start gives "Failed to execute" with its path and the system's error
  // text.
  const auto missing = (dir_.path() / "no-such-nginx").string();
  auto names = read_nginx_hostnames(missing, sources(script("sudo", "exit 0\n")));
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error(), "Failed to execute " + missing + ": No such file or directory");

  // This nginx starts but fails silently, so the run moves on to sudo, which is missing. The
  // message then names sudo followed by the nginx path.
  const auto nginx = script("nginx", "exit 1\n");
  names = read_nginx_hostnames(nginx, sources((dir_.path() / "no-such-sudo").string()));
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error(), "Failed to execute sudo " + nginx + ": No such file or directory");
}

// A dump the size of a host with tens of thousands of server blocks.
std::string many_servers(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += fmt::format(
        "server {{\n    listen 80;\n    server_name site{:06}.example.com;\n    root /var/www/site{:06};\n"
        "    location / {{ try_files $uri $uri/ =404; }}\n}}\n",
        i, i);
  }
  return text;
}

TEST_F(NginxHostnames, ADumpOfManyMegabytesIsReadWhole) {
  // 70,000 blocks of 142 bytes make 9,940,000 bytes, above the 9,437,184 (9 MiB) asserted. The
  // default output limit must take all of it, since no WARN line is expected.
  const auto dump = dir_.write("dump.conf", many_servers(70'000));
  ASSERT_GT(std::filesystem::file_size(dump), std::size_t{9} << 20);
  const auto nginx = script("nginx", "cat " + dump.string() + "\n");
  testkit::LogCapture capture;
  const auto names = read_nginx_hostnames(nginx, sources(script("sudo", "exit 1\n")));
  const auto lines = capture.take();
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->size(), 70'000U);
  // site069999 is written last and, thanks to the zero padding, also sorts last.
  EXPECT_EQ(names->back(), "site069999.example.com");
  EXPECT_EQ(testkit::count_containing(lines, "WARN"), 0U);
}

TEST_F(NginxHostnames, ADumpPastTheOutputLimitIsUsedAsFarAsItGoesWithOneWarning) {
  const auto dump = dir_.write("dump.conf", many_servers(100));
  const auto nginx = script("nginx", "cat " + dump.string() + "\n");
  auto s = sources(script("sudo", "exit 1\n"));
  // At 142 bytes a block, 2000 bytes hold 14 whole blocks, which keeps the count under the 20
  // checked below while site000000 still comes first.
  s.output_limit = 2000;  // some 15 blocks
  testkit::LogCapture capture;
  const auto names = read_nginx_hostnames(nginx, s);
  const auto lines = capture.take();
  ASSERT_TRUE(names) << names.error();
  ASSERT_FALSE(names->empty());
  EXPECT_LT(names->size(), 20U);
  EXPECT_EQ(names->front(), "site000000.example.com");
  // Exactly one warning names the limit, not one per dropped name.
  EXPECT_EQ(testkit::count_containing(lines, " WARN moxtrellan_agent::collector::nginx: nginx -T output exceeds 2000 "
                                             "bytes; server names past that point are not reported"),
            1U);
}

TEST_F(NginxHostnames, HangingDumpIsCutOffAndTheFallbacksGoOn) {
  // exec makes sleep the stub's own process, so the 200 ms limit set below ends this run long
  // before its 30 seconds are up. The sudo stub then supplies the name.
  const auto nginx = script("nginx", "exec sleep 30\n");
  const auto sudo = script("sudo", "echo 'server_name after-hang.example.com;'\n");
  auto s = sources(sudo);
  s.time_limit = std::chrono::milliseconds(200);
  const auto names = read_nginx_hostnames(nginx, s);
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"after-hang.example.com"});
}

}  // namespace
}  // namespace moxtrellan::collector::nginx
