/*
 * Tests how a configured log path becomes dated daily files. log_file_location splits the path
 * into a directory and a file-name prefix, and dated_log_path appends the UTC date to that prefix.
 * RollingLogFile writes by a fake clock and moves to a new dated file when the UTC date changes.
 * The fixture starts the clock 100 ms before UTC midnight so that a small advance crosses the day
 * boundary. It also collects the error callback's messages, so tests can tell reported failures
 * from fatal ones.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/file.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/fake_clock.hpp"

namespace moxtrellan::logging {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(LogFileLocation, DirectoryAndPrefixOfTheConfiguredPath) {
  struct Case {
    const char* path;
    LogFileLocation location;
  };
  const Case cases[] = {
      {"/var/log/moxtrellan-agent/agent.log", {"/var/log/moxtrellan-agent", "agent.log"}},
      {"agent.log", {".", "agent.log"}},
      {"./agent.log", {".", "agent.log"}},
      {"/agent.log", {"/", "agent.log"}},
      {"/var/log/moxtrellan-agent/", {"/var/log", "moxtrellan-agent"}},
      {"logs//agent.log", {"logs", "agent.log"}},
      {"logs/./agent.log", {"logs", "agent.log"}},
      {"logs/agent.log/.", {"logs", "agent.log"}},
      {"../logs/agent.log", {"../logs", "agent.log"}},
      // no final file name: the default prefix
      {"", {".", "agent.log"}},
      {"/", {".", "agent.log"}},
      {".", {".", "agent.log"}},
      {"..", {".", "agent.log"}},
      {"/var/log/..", {"/var/log", "agent.log"}},
  };
  // Splitting is lexical: trailing or repeated separators and "." segments are dropped, and ".."
  // is not resolved. A path whose last segment is no file name falls back to "agent.log", as the
  // "/var/log/.." case shows. Each path is printed in quotes on failure so empty input stays
  // visible.
  for (const auto& c : cases) EXPECT_EQ(log_file_location(c.path), c.location) << '"' << c.path << '"';
}

TEST(LogFileLocation, DatedPathUsesTheUtcDate) {
  // This is one second before UTC midnight, so adding a second moves the suffix to the next day,
  // as the following check shows.
  const auto time = sys_days{year{2026} / December / 13} + 23h + 59min + 59s;
  EXPECT_EQ(dated_log_path({"/var/log/moxtrellan-agent", "agent.log"}, time),
            "/var/log/moxtrellan-agent/agent.log.2026-12-13");
  EXPECT_EQ(dated_log_path({".", "agent.log"}, time + 1s), "./agent.log.2026-12-14");
  // A root directory gets no second separator between it and the prefix.
  EXPECT_EQ(dated_log_path({"/", "x"}, time), "/x.2026-12-13");
}

class RollingLogFileTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  // A 200 ms advance from here lands at 00:00:00.1 UTC of the next day.
  testkit::FakeClock clock{sys_days{year{2026} / December / 13} + 23h + 59min + 59s + 900ms};
  std::vector<std::string> errors;

  std::unique_ptr<RollingLogFile> open_file() {
    auto file = RollingLogFile::open({dir.path().string(), "agent.log"}, clock,
                                     [this](std::string_view text) { errors.emplace_back(text); });
    if (!file) ADD_FAILURE() << file.error();
    // On failure the error is recorded and nullptr returned, so the caller's ASSERT_TRUE ends the
    // test.
    return file ? std::move(*file) : nullptr;
  }
  std::string read(const char* name) { return testkit::read_file(dir.path() / name); }
};

TEST_F(RollingLogFileTest, BeginsANewFileAtUtcMidnight) {
  // A file that already exists for the current day is appended to, not truncated, as the first
  // read check shows.
  dir.write("agent.log.2026-12-13", "earlier\n");
  auto file = open_file();
  ASSERT_TRUE(file);
  file->write("a\n");
  file->write("b\n");
  clock.advance(200ms);  // 2026-12-14T00:00:00.1Z
  file->write("c\n");
  EXPECT_EQ(file->current_path(), (dir.path() / "agent.log.2026-12-14").string());
  // A whole day later the file rolls again, giving one file per UTC date.
  clock.advance(24h);
  file->write("d\n");
  // Flushing before the reads makes every written line visible in the files.
  file->flush();
  EXPECT_EQ(read("agent.log.2026-12-13"), "earlier\na\nb\n");
  EXPECT_EQ(read("agent.log.2026-12-14"), "c\n");
  EXPECT_EQ(read("agent.log.2026-12-15"), "d\n");
  EXPECT_TRUE(errors.empty());
}

TEST_F(RollingLogFileTest, KeepsTheOldFileWhenTheNewDaysCannotBeOpened) {
  // A directory holding the next day's name makes opening that day's file fail.
  std::filesystem::create_directory(dir.path() / "agent.log.2026-12-14");
  auto file = open_file();
  ASSERT_TRUE(file);
  file->write("a\n");
  clock.advance(1s);
  // After the failed switch, lines keep going to the old day's file, and the next write makes no
  // second attempt.
  file->write("b\n");
  file->write("c\n");
  // The next date change tries again and succeeds, since the third day's name is free.
  clock.advance(24h);
  file->write("d\n");
  file->flush();
  ASSERT_EQ(errors.size(), 1u);  // one attempt per date change
  EXPECT_EQ(errors[0], "Couldn't create writer for logs: failed to create initial log file: Is a directory (os error 21)");
  EXPECT_EQ(read("agent.log.2026-12-13"), "a\nb\nc\n");
  EXPECT_EQ(read("agent.log.2026-12-15"), "d\n");
}

TEST_F(RollingLogFileTest, CreatesMissingDirectoriesOrReportsWhy) {
  auto nested = RollingLogFile::open({(dir.path() / "a/b/c").string(), "agent.log"}, clock, {});
  ASSERT_TRUE(nested) << nested.error();
  (*nested)->write("x\n");
  // Destroying the file, without an explicit flush, is enough for the line to reach disk.
  nested->reset();
  EXPECT_EQ(testkit::read_file(dir.path() / "a/b/c/agent.log.2026-12-13"), "x\n");

  std::filesystem::create_directory(dir.path() / "taken.2026-12-13");
  // Unlike a failed roll, failing to create the initial file is returned as open's error.
  auto taken = RollingLogFile::open({dir.path().string(), "taken"}, clock, {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(),
            "initializing rolling file appender failed: failed to create initial log file: Is a directory (os error 21)");
}

}  // namespace
}  // namespace moxtrellan::logging
