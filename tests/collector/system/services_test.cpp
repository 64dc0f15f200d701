/*
 * Tests service detection and the check of a single process. detect_services is fed a stub which
 * on a PATH of its own plus files under a BareHost root. check_process asks systemctl is-active
 * over the candidates, then reads a pid file, then searches the process table, and its method
 * string names the source that decided. Stubs that sleep show that a hanging which or systemctl
 * does not hold the caller.
 */
#include "collector/system/services.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "collector/system/host_fixture.hpp"

namespace moxtrellan::collector::system {
namespace {

using test::FixtureHost;
using test::PathGuard;
using test::StubPath;
using test::SystemctlStub;

// A host root holding only the given paths, each an empty file (its parents directories).
class BareHost {
 public:
  explicit BareHost(std::initializer_list<std::string> paths) {
    // Paths start with a slash, so "/etc/pve/x" becomes root/etc/pve/x inside the temporary
    // directory.
    for (const auto& p : paths) dir_.write("root" + p, "");
  }
  HostRoot host_root() const { return HostRoot(root().string()); }
  test::fs::path root() const { return dir_.path() / "root"; }

 private:
  testkit::TempDir dir_;
};

struct DetectCase {
  std::set<std::string> found;
  std::initializer_list<std::string> paths;
  DetectedServices expected;
};

// Sets one flag through a pointer to member; the rest keep their defaults.
DetectedServices only(bool DetectedServices::*flag) {
  DetectedServices d;
  d.*flag = true;
  return d;
}

// docker needs both the command and the socket. bacula and k3s are found by either their command
// or their path, and a file inside a directory such as /etc/pve is enough for that directory. Each
// case rewrites the which stub and builds a fresh BareHost.
TEST(DetectServices, ProbesEachFlagByItsCommandsAndPaths) {
  const DetectCase cases[] = {
      {{}, {}, DetectedServices{}},
      {{"nginx"}, {}, only(&DetectedServices::nginx)},
      {{"mariadb"}, {}, only(&DetectedServices::mysql)},
      {{"postgres"}, {}, only(&DetectedServices::postgresql)},
      {{"redis-cli"}, {}, only(&DetectedServices::redis)},
      {{"docker"}, {}, DetectedServices{}},  // no socket: not docker
      {{}, {"/var/run/docker.sock"}, DetectedServices{}},
      {{"docker"}, {"/var/run/docker.sock"}, only(&DetectedServices::docker)},
      {{"php-fpm7.4"}, {}, only(&DetectedServices::php_fpm)},
      {{}, {"/var/run/php/x"}, only(&DetectedServices::php_fpm)},
      {{}, {"/opt/bacula/etc/bacula-fd.conf"}, only(&DetectedServices::bacula)},
      {{"bacula-fd"}, {}, only(&DetectedServices::bacula)},
      {{}, {"/etc/pve/x"}, only(&DetectedServices::proxmox)},
      {{}, {"/usr/local/bin/kopia"}, only(&DetectedServices::kopia)},
      {{}, {"/etc/crowdsec/x"}, only(&DetectedServices::crowdsec)},
      {{"k3s"}, {}, only(&DetectedServices::k3s)},
      {{}, {"/etc/rancher/k3s/k3s.yaml"}, only(&DetectedServices::k3s)},
  };
  StubPath stubs;
  const PathGuard path(stubs.path());
  for (const auto& c : cases) {
    stubs.which(c.found);
    const BareHost host(c.paths);
    const auto got = detect_services(host.host_root());
    EXPECT_EQ(got, c.expected) << "commands " << c.found.size() << ", first path "
                               << (c.paths.size() ? *c.paths.begin() : "");
  }
}

// With no which at all, every command probe fails. docker fails for want of its command, while
// path-only probes succeed, and /run/php counts for php_fpm as /var/run/php does.
TEST(DetectServices, WithoutWhichOnlyPathProbesSucceed) {
  StubPath empty;  // no "which" at all
  const PathGuard path(empty.path());
  const BareHost host({"/var/run/docker.sock", "/run/php/x", "/etc/rancher/k3s/k3s.yaml", "/etc/pve/x"});
  const auto got = detect_services(host.host_root());
  EXPECT_FALSE(got.docker);
  EXPECT_TRUE(got.php_fpm);
  EXPECT_TRUE(got.k3s);
  EXPECT_TRUE(got.proxmox);
  EXPECT_FALSE(got.nginx);
  EXPECT_FALSE(command_exists("nginx"));
}

// flags() pairs each name with its value in a fixed order; kopia is ninth, at index 8.
TEST(DetectServices, FlagsKeepTheirDocumentOrder) {
  DetectedServices d;
  d.kopia = true;
  const auto flags = d.flags();
  const char* names[] = {"nginx", "mysql", "postgresql", "redis", "docker", "php_fpm",
                         "bacula", "proxmox", "kopia", "crowdsec", "k3s"};
  for (std::size_t i = 0; i < flags.size(); ++i) {
    EXPECT_EQ(flags[i].first, names[i]);
    EXPECT_EQ(flags[i].second, i == 8);
  }
}

// The stub sleeps 600 seconds, and command_exists gives it up and returns false rather than
// waiting.
TEST(DetectServices, HangingWhichCountsAsNotFound) {
  StubPath stubs;
  stubs.hang("which");
  const PathGuard path(stubs.path());
  EXPECT_FALSE(command_exists("nginx"));  // killed after its time limit
}

class CheckProcess : public ::testing::Test {
 protected:
  ProcessCheck check(const std::vector<std::string>& candidates, const std::optional<std::string>& pid_file = {}) {
    const HostRoot root(host.root().string());
    ProcessTable processes(root);  // a collection of its own for each check
    return check_process(candidates, pid_file, processes, root);
  }
  void manager(const SystemctlStub& stub) { stubs.systemctl(stub); }

  FixtureHost host;  // /proc: 1 systemd, 123 nginx, 456 redis-server, 789 mysqld
  StubPath stubs;
  PathGuard path{stubs.path()};
};

// An active candidate wins even after an earlier status 3. The MainPID output "4242\n" is read as
// 4242 despite its newline.
TEST_F(CheckProcess, ActiveUnitWinsAndReportsItsMainPid) {
  // 4 unknown, 3 inactive (a unit that exists), 0 active.
  manager({.is_active = {{"mysql", 4}, {"mariadb", 3}, {"mysqld", 0}}, .main_pid = {{"mysqld", "4242\n"}}});
  EXPECT_EQ(check({"mysql", "mariadb", "mysqld"}), (ProcessCheck{true, "systemctl:mysqld", 4242}));
}

TEST_F(CheckProcess, KnownInactiveUnitDecidesBeforePidFileAndProcessTable) {
  // With no active candidate, the first status 3 (mariadb) decides not running, and the pid file
  // naming 789 is not used.
  manager({.is_active = {{"mysql", 4}, {"mariadb", 3}, {"mysqld", 3}}});
  const auto pid_file = host.write("run/mysqld.pid", "789\n");
  // A "mysqld" process runs outside the service manager: not looked at.
  EXPECT_EQ(check({"mysql", "mariadb", "mysqld"}, pid_file.string()),
            (ProcessCheck{false, "systemctl:mariadb", std::nullopt}));
}

TEST_F(CheckProcess, OtherFailuresOfIsActiveAreRemembered) {
  // An is-active run killed by a signal and exit status 5 are neither an answer nor an unknown
  // unit. The first of them, a, is reported as not running and no fallback follows, unlike status
  // 1 below.
  manager({.is_active = {{"b", 5}}, .is_active_signalled = {"a"}});
  EXPECT_EQ(check({"a", "b"}), (ProcessCheck{false, "systemctl:a", std::nullopt}));
}

TEST_F(CheckProcess, ActiveMainPidZeroOrGarbageGivesNoPid) {
  // An active unit whose MainPID is 0 or not a number reports running without a pid.
  manager({.is_active = {{"nginx", 0}, {"web", 0}}, .main_pid = {{"nginx", "0"}, {"web", "n/a"}}});
  EXPECT_EQ(check({"nginx"}), (ProcessCheck{true, "systemctl:nginx", std::nullopt}));
  EXPECT_EQ(check({"web"}), (ProcessCheck{true, "systemctl:web", std::nullopt}));
}

// Status 4 passes every candidate on to /proc, where the first matching comm is used: redis-server
// at 456.
TEST_F(CheckProcess, UnknownUnitsFallThroughToTheProcessTable) {
  manager({});  // status 4 for everything
  EXPECT_EQ(check({"redis-server", "redis"}), (ProcessCheck{true, "proc", 456}));
  EXPECT_EQ(check({"memcached"}), (ProcessCheck{false, "proc", std::nullopt}));
  // Non-numeric entries (/proc/self) are not processes.
  EXPECT_EQ(check({"nginx"}), (ProcessCheck{true, "proc", 123}));
}

TEST_F(CheckProcess, OlderManagerStatusThreeForAMissingUnitFallsThrough) {
  // Status 3 together with LoadState not-found is treated like an unknown unit, so the check falls
  // through to /proc.
  manager({.is_active = {{"redis-server", 3}, {"redis", 3}}, .not_found = {"redis-server", "redis"}});
  EXPECT_EQ(check({"redis-server", "redis"}), (ProcessCheck{true, "proc", 456}));
}

TEST_F(CheckProcess, ManagerThatCannotAnswerFallsThrough) {
  // Status 1 falls through as well. The pid file's " 123 " is trimmed and /proc holds 123, so the
  // pid file decides.
  manager({.is_active = {{"app", 1}}});
  const auto pid_file = host.write("run/app.pid", " 123 \n");
  EXPECT_EQ(check({"app"}, pid_file.string()), (ProcessCheck{true, "pidfile", 123}));
}

// A parsable pid file decides on its own: running is whether /proc holds that pid, and its comm
// ("other") is not compared with the candidates. Letters, a missing file, or a value past the
// uint32 range fall through to the process table.
TEST_F(CheckProcess, PidFileDecidesWithoutAServiceManager) {
  // No systemctl on PATH at all.
  const auto alive = host.write("run/a.pid", "1234\n");
  EXPECT_EQ(check({"app"}, alive.string()), (ProcessCheck{false, "pidfile", 1234}));  // no /proc/1234
  host.write("proc/1234/comm", "other\n");
  EXPECT_EQ(check({"app"}, alive.string()), (ProcessCheck{true, "pidfile", 1234}));

  const auto letters = host.write("run/b.pid", "abc\n");
  EXPECT_EQ(check({"nginx"}, letters.string()), (ProcessCheck{true, "proc", 123}));
  EXPECT_EQ(check({"nginx"}, (host.root() / "run/missing.pid").string()), (ProcessCheck{true, "proc", 123}));
  const auto too_big = host.write("run/c.pid", "4294967296");
  EXPECT_EQ(check({"app"}, too_big.string()), (ProcessCheck{false, "proc", std::nullopt}));
}

TEST_F(CheckProcess, EndlessOrBlockingPidFileIsUnreadable) {
  const auto fifo = host.root() / "fifo.pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero never ends, and opening a FIFO without a writer blocks. Both count as unreadable, so
  // the check ends at the process table.
  for (const auto& path : {std::string("/dev/zero"), fifo.string()}) {
    EXPECT_EQ(check({"nginx"}, path), (ProcessCheck{true, "proc", 123})) << path;
  }
}

TEST_F(CheckProcess, UnlistableProcessTableIsNotRunning) {
  // Without /proc the fallback reports not running rather than failing.
  test::fs::remove_all(host.root() / "proc");
  EXPECT_EQ(check({"nginx"}), (ProcessCheck{false, "proc", std::nullopt}));
}

TEST_F(CheckProcess, HangingServiceManagerDoesNotHoldTheCheck) {
  // The sleeping systemctl is given up on, and the pid file still decides.
  stubs.hang("systemctl");
  const auto pid_file = host.write("run/n.pid", "123");
  EXPECT_EQ(check({"nginx"}, pid_file.string()), (ProcessCheck{true, "pidfile", 123}));
}

TEST(SystemdMainPid, ParsesTrimmedOutput) {
  StubPath stubs;
  // Output is trimmed before parsing; 0 and the negative -1 give no pid.
  stubs.systemctl({.main_pid = {{"a", "  77 "}, {"b", "0"}, {"c", "-1"}}});
  const PathGuard path(stubs.path());
  EXPECT_EQ(systemd_main_pid("a"), 77u);
  EXPECT_EQ(systemd_main_pid("b"), std::nullopt);
  EXPECT_EQ(systemd_main_pid("c"), std::nullopt);
}

}  // namespace
}  // namespace moxtrellan::collector::system
