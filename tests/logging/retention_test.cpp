/*
 * Tests cleanup_old_logs_pass. It scans a directory once for entries whose names start with the
 * prefix and are longer than it. It removes those whose own modification time is more than the
 * given number of days before `now`, and it returns the names it removed. The fixture sets times
 * with utimensat and AT_SYMLINK_NOFOLLOW so links can be aged apart from their targets. pass sorts
 * the result so comparisons do not depend on directory order.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/retention.hpp"
#include "testkit/agent_process.hpp"

namespace moxtrellan::logging {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RetentionTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  const system_clock::time_point now = sys_days{year{2026} / December / 13} + 20h + 1min + 44s;

  // Sets the entry's own modification time (a link itself, not its target).
  void set_mtime(const fs::path& path, system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    const auto secs = duration_cast<seconds>(since);
    // UTIME_OMIT leaves the access time alone. The nanosecond part is kept so that the
    // one-nanosecond boundary case is exact.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(secs.count()), static_cast<long>((since - secs).count())}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  fs::path file(const std::string& name, system_clock::time_point mtime) {
    auto path = dir.write(name, "x\n");
    set_mtime(path, mtime);
    return path;
  }
  std::vector<std::string> pass(std::uint32_t days) {
    // `now` is passed in, so results do not depend on the real clock.
    auto removed = cleanup_old_logs_pass(dir.path().string(), "agent.log", days, now);
    std::sort(removed.begin(), removed.end());
    return removed;
  }
};

TEST_F(RetentionTest, RemovesOnlyPrefixedFilesStrictlyOlderThanTheLimit) {
  const auto day = 24h;
  file("agent.log", now - 400 * day);              // the bare prefix is never removed
  file("agent.log.2026-12-11", now - 2 * day);     // removed
  file("agent.log.old", now - 30 * day);           // any longer name qualifies
  file("agent.log.exact", now - day);              // exactly the limit: kept
  file("agent.log.just-over", now - day - 1ns);    // removed
  file("agent.log.2026-12-13", now - 1h);          // young
  file("agent.log.future", now + 1h);              // modified after now: kept
  file("other.log.2026-12-01", now - 30 * day);    // other prefix
  file("agent.lo", now - 30 * day);                // shorter than the prefix
  fs::create_directory(dir.path() / "agent.log.dir");
  set_mtime(dir.path() / "agent.log.dir", now - 30 * day);  // directories are never removed

  // With one day the limit is `now` minus 24 h: the "exact" file sits on the limit and is kept,
  // while "just-over", 1 ns older, is removed.
  EXPECT_EQ(pass(1), (std::vector<std::string>{"agent.log.2026-12-11", "agent.log.just-over", "agent.log.old"}));
  for (const char* kept : {"agent.log", "agent.log.exact", "agent.log.2026-12-13", "agent.log.future",
                           "other.log.2026-12-01", "agent.lo", "agent.log.dir"}) {
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
  }
  // A second pass finds nothing, since removed files are gone and the rest still fail the test.
  EXPECT_EQ(pass(1), std::vector<std::string>{});
}

TEST_F(RetentionTest, SymbolicLinksAreJudgedByTheirOwnTime) {
  const fs::path fresh = file("fresh-target", now);
  const fs::path stale = file("stale-target", now - 30 * 24h);
  fs::create_symlink(fresh, dir.path() / "agent.log.old-link");
  set_mtime(dir.path() / "agent.log.old-link", now - 30 * 24h);
  fs::create_symlink(stale, dir.path() / "agent.log.new-link");
  set_mtime(dir.path() / "agent.log.new-link", now);
  fs::create_symlink(dir.path() / "missing", dir.path() / "agent.log.dangling");
  set_mtime(dir.path() / "agent.log.dangling", now - 30 * 24h);

  // With a seven-day limit, old-link goes by its own 30-day-old time, although its target is
  // fresh. new-link stays, although its target is stale, and the dangling link is removed like any
  // old entry.
  EXPECT_EQ(pass(7), (std::vector<std::string>{"agent.log.dangling", "agent.log.old-link"}));
  EXPECT_TRUE(fs::exists(fresh));  // the link went, not its target
  EXPECT_TRUE(fs::is_symlink(dir.path() / "agent.log.new-link"));
}

TEST_F(RetentionTest, OddNamesAndLimits) {
  file("agent.log.\xff", now - 30 * 24h);
  EXPECT_EQ(pass(1), std::vector<std::string>{"agent.log.\xef\xbf\xbd"});  // shown with U+FFFD, removed
  // The returned name is altered for display, but removal uses the entry's real name.
  EXPECT_FALSE(fs::exists(dir.path() / "agent.log.\xff"));

  file("agent.log.1970", system_clock::time_point{});
  EXPECT_EQ(pass(UINT32_MAX), std::vector<std::string>{});  // 4294967295 days: no overflow, kept
  // A directory that does not exist gives an empty list.
  EXPECT_EQ(cleanup_old_logs_pass((dir.path() / "missing").string(), "agent.log", 1, now), std::vector<std::string>{});
}

}  // namespace
}  // namespace moxtrellan::logging
