/*
 * Tests how detected services and monitored-process settings become status rows, along with the
 * unit-listing parser and the JSON form of a row. The ProcessStatuses fixture makes a stub
 * directory the whole PATH, so systemctl exists only once stubs.systemctl writes it. Each collect
 * call reads /proc afresh, so files a test writes between calls are seen by the next call.
 */
#include "collector/system/process_status.hpp"

#include <gtest/gtest.h>

#include "collector/system/host_fixture.hpp"

namespace moxtrellan::collector::system {
namespace {

using test::FixtureHost;
using test::PathGuard;
using test::StubPath;
using test::SystemctlStub;

// Columns split on spaces or tabs, and a leading circle or asterisk mark is skipped. Only one
// trailing ".service" is cut from the name, and only a third column of exactly "active" counts as
// active, so "activating" and "failed" do not. Fewer than three columns after the mark, or a blank
// line, give nullopt.
TEST(ParseSystemctlUnitLine, Table) {
  struct Case {
    const char* line;
    std::optional<UnitListing> expected;
  };
  const Case cases[] = {
      {"php8.2-fpm.service loaded active running The PHP 8.2 FastCGI Process Manager",
       UnitListing{"php8.2-fpm", true}},
      {"  php8.1-fpm.service   loaded inactive dead PHP", UnitListing{"php8.1-fpm", false}},
      {"php-fpm.service\tloaded\tactive", UnitListing{"php-fpm", true}},
      {"php-fpm.socket loaded active", UnitListing{"php-fpm.socket", true}},  // only ".service" goes
      {"php.service.service loaded activating", UnitListing{"php.service", false}},
      // The mark of a failed or missing unit is not a column of the listing.
      {"\u25CF php7.4-fpm.service not-found inactive dead php7.4-fpm.service", UnitListing{"php7.4-fpm", false}},
      {"* php7.4-fpm.service loaded failed failed PHP", UnitListing{"php7.4-fpm", false}},
      {"php8.2-fpm.service loaded", std::nullopt},
      {"\u25CF php8.2-fpm.service loaded", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_systemctl_unit_line(c.line), c.expected) << c.line;
}

// Keys come out sorted, and a nullopt check method or pid drops its key instead of writing null.
TEST(ProcessStatusJson, AbsentValuesLeaveTheirKeysOut) {
  EXPECT_EQ(to_json(ProcessStatus{"nginx", true, "systemctl:nginx", 12}).dump(),
            R"({"check_method":"systemctl:nginx","name":"nginx","pid":12,"running":true})");
  EXPECT_EQ(to_json(ProcessStatus{"x", false, std::nullopt, std::nullopt}).dump(), R"({"name":"x","running":false})");
}

class ProcessStatuses : public ::testing::Test {
 protected:
  std::vector<ProcessStatus> collect(const DetectedServices& detected,
                                     const std::vector<ProcessMonitorConfig>& monitored = {}) {
    const HostRoot root(host.root().string());
    ProcessTable processes(root);
    return collect_process_statuses(detected, monitored, root, processes);
  }

  // Members are built in this order and destroyed in reverse, so stubs exists before PathGuard
  // reads its path, and PATH is restored before stubs is destroyed.
  FixtureHost host;  // /proc: 1 systemd, 123 nginx, 456 redis-server, 789 mysqld
  StubPath stubs;
  PathGuard path{stubs.path()};
};

// Rows keep a fixed service order, not the order the flags were set in. mysql is decided by its
// mariadb unit, whose status 3 means present but inactive. redis and crowdsec get the stub's
// default status 4 and fall through to /proc, where only redis-server is found, at 456.
TEST_F(ProcessStatuses, ServiceRowsInTableOrderWithTheirCandidates) {
  DetectedServices d;
  d.crowdsec = d.redis = d.mysql = d.nginx = true;
  d.k3s = d.kopia = true;  // no rows of their own
  stubs.systemctl({.is_active = {{"nginx", 0}, {"mariadb", 3}}, .main_pid = {{"nginx", "123"}}});
  const auto rows = collect(d);
  const std::vector<ProcessStatus> expected = {
      {"nginx", true, "systemctl:nginx", 123},
      {"mysql", false, "systemctl:mariadb", std::nullopt},
      {"redis", true, "proc", 456},
      {"crowdsec", false, "proc", std::nullopt},
  };
  EXPECT_EQ(rows, expected);
}

// Every is-active call here answers 4, so the running flag comes from the listing's active column.
// All listed units are named in the check method, and 555 is the MainPID of php8.2-fpm, the first
// active unit.
TEST_F(ProcessStatuses, PhpFpmFromTheUnitListing) {
  DetectedServices d;
  d.php_fpm = true;
  stubs.systemctl({.main_pid = {{"php8.2-fpm", "555"}},
                   .list_units = "php8.1-fpm.service loaded inactive dead PHP 8.1\n"
                                 "php8.2-fpm.service loaded active running PHP 8.2\n"
                                 "php8.3-fpm.service loaded active running PHP 8.3\n"});
  EXPECT_EQ(collect(d),
            (std::vector<ProcessStatus>{{"php_fpm", true, "systemctl:php8.1-fpm,php8.2-fpm,php8.3-fpm", 555}}));

  // A listing whose only unit is inactive still decides the row through systemctl, as not running
  // and without a pid.
  stubs.systemctl({.list_units = "php8.1-fpm.service loaded inactive dead PHP 8.1\n"});
  EXPECT_EQ(collect(d), (std::vector<ProcessStatus>{{"php_fpm", false, "systemctl:php8.1-fpm", std::nullopt}}));
}

// Without systemctl, and again with a listing of one empty line, no unit is known, so the row
// falls back to the php-fpm comm written at pid 900.
TEST_F(ProcessStatuses, PhpFpmFallsBackToTheProcessTable) {
  DetectedServices d;
  d.php_fpm = true;
  host.write("proc/900/comm", "php-fpm\n");
  // No service manager at all.
  EXPECT_EQ(collect(d), (std::vector<ProcessStatus>{{"php_fpm", true, "proc", 900}}));
  // A manager that lists no unit.
  stubs.systemctl({.list_units = "\n"});
  EXPECT_EQ(collect(d), (std::vector<ProcessStatus>{{"php_fpm", true, "proc", 900}}));
}

// A monitored name equal to an existing row's name adds nothing, so nginx appears once, decided by
// /proc since no systemctl is on PATH. "php-fpm" differs from php_fpm and gets its own row. The
// first "app" finds its service comm "worker", and the second is dropped. A missing pid file
// leaves "gone" not running.
TEST_F(ProcessStatuses, MonitoredProcessesReportEachNameOnce) {
  DetectedServices d;
  d.nginx = d.php_fpm = true;
  host.write("proc/321/comm", "worker\n");
  const auto missing_pid_file = (host.root() / "run/none.pid").string();
  const std::vector<ProcessMonitorConfig> monitored = {
      {"nginx", std::nullopt, std::nullopt},             // already a service row
      {"php-fpm", std::nullopt, std::nullopt},           // the row is named php_fpm
      {"app", std::string("worker"), std::nullopt},      // looked for under its service name
      {"app", std::string("other"), std::nullopt},       // second entry of the same name
      {"gone", std::nullopt, missing_pid_file},
  };
  const auto rows = collect(d, monitored);
  const std::vector<ProcessStatus> expected = {
      {"nginx", true, "proc", 123},
      {"php_fpm", false, "proc", std::nullopt},
      {"php-fpm", false, "proc", std::nullopt},
      {"app", true, "proc", 321},
      {"gone", false, "proc", std::nullopt},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(ProcessStatuses, NothingDetectedNothingMonitored) { EXPECT_TRUE(collect(DetectedServices{}).empty()); }

}  // namespace
}  // namespace moxtrellan::collector::system
