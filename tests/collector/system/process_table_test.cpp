/*
 * Tests ProcessTable over a host root's /proc: count gives the number of numeric entries, and
 * find_first matches candidate names against trimmed comm contents. pid_of returns an outer
 * nullopt for no match and an inner nullopt for a match without a reportable pid. A table lists
 * and reads only once, so later changes need a new table.
 */
#include "collector/system/process_table.hpp"

#include <gtest/gtest.h>

#include "collector/system/host_fixture.hpp"

namespace moxtrellan::collector::system {
namespace {

using test::FixtureHost;

std::optional<std::optional<std::uint32_t>> pid_of(ProcessTable& table, const std::vector<std::string>& candidates) {
  const auto match = table.find_first(candidates);
  if (!match) return std::nullopt;
  return match->pid;
}

TEST(ProcessTable, CountsProcessEntriesAndFindsByTrimmedComm) {
  FixtureHost host;  // /proc: 1 systemd, 123 nginx, 456 redis-server, 789 mysqld, 1000 (no comm), self
  host.write("proc/0/comm", "zero\n");
  host.write("proc/4294967296/comm", "huge\n");
  host.write("proc/77/comm", "\xff\n");
  ProcessTable table{HostRoot(host.root().string())};
  // Five fixture entries plus 0, 77 and 4294967296. The entry without a comm still counts.
  EXPECT_EQ(table.count(), 8u);  // numeric names only: not "self"

  using Pid = std::optional<std::uint32_t>;
  // Pid 0 and 4294967296, one past the uint32 range, still match their comm but report no pid. The
  // first case matches on its second candidate.
  const std::pair<std::vector<std::string>, std::optional<Pid>> cases[] = {
      {{"redis", "redis-server"}, Pid(456)},
      {{"mysqld"}, Pid(789)},
      {{"nginx"}, Pid(123)},
      {{"Nginx", "ngin", "nginx "}, std::nullopt},  // exact and case-sensitive
      {{"self"}, std::nullopt},
      {{"zero"}, Pid()},  // found, but no pid to report
      {{"huge"}, Pid()},
      {{"\xff"}, std::nullopt},  // a comm that is not UTF-8 is skipped
  };
  for (const auto& [candidates, expected] : cases) EXPECT_EQ(pid_of(table, candidates), expected) << candidates[0];
}

TEST(ProcessTable, OneListingAndOneReadOfEachCommServeTheCollection) {
  FixtureHost host;
  ProcessTable table{HostRoot(host.root().string())};
  EXPECT_EQ(pid_of(table, {"absent"}), std::nullopt);  // reads every comm

  host.write("proc/2000/comm", "late\n");
  host.write("proc/123/comm", "renamed\n");
  // Still the first listing: 2000 is unseen and 123 keeps its old comm, because find_first above
  // already read every comm.
  EXPECT_EQ(table.count(), 5u);
  EXPECT_EQ(pid_of(table, {"late"}), std::nullopt);
  EXPECT_EQ(pid_of(table, {"nginx"}), 123u);

  ProcessTable next{HostRoot(host.root().string())};  // the next collection sees both changes
  EXPECT_EQ(next.count(), 6u);
  EXPECT_EQ(pid_of(next, {"late"}), 2000u);
  EXPECT_EQ(pid_of(next, {"nginx"}), std::nullopt);
}

TEST(ProcessTable, UnlistableProcIsEmpty) {
  const testkit::TempDir empty;
  ProcessTable table{HostRoot(empty.path().string())};
  // A root with no proc directory gives an empty table rather than an error.
  EXPECT_EQ(table.count(), 0u);
  EXPECT_EQ(pid_of(table, {"init"}), std::nullopt);
}

}  // namespace
}  // namespace moxtrellan::collector::system
