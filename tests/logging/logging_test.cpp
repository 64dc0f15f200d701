/*
 * Tests log line layout, pipeline assembly and process-wide setup. format_log_line renders the UTC
 * timestamp, the padded level, the target and the message, with optional escape-sequence styling.
 * build_pipeline takes the configured level, an optional file path and a LoggingEnvironment
 * (clock, console descriptor, colours, directives, error callback). It returns a logger, plus a
 * background writer when a file is set. init_logging installs such a pipeline globally, and only
 * once, returning a guard whose release ends file output. Those tests run inside EXPECT_EXIT
 * children so the global install does not reach other tests.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "logging/line.hpp"
#include "logging/pipeline.hpp"
#include "logging/setup.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/fake_clock.hpp"

namespace moxtrellan::logging {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Microsecond precision makes the six-digit fraction of the timestamp visible in every expected
// line.
const system_clock::time_point event_time =
    sys_days{year{2026} / December / 13} + 20h + 1min + 44s + 123456us;

TEST(LogLine, LayoutWithoutColours) {
  struct Case {
    LogLevel level;
    const char* line;
  };
  // The level is right-aligned to five characters, so INFO and WARN get a leading space.
  const Case cases[] = {
      {LogLevel::Trace, "2026-12-13T20:01:44.123456Z TRACE moxtrellan_agent: Moxtrellan Agent v0.1.131\n"},
      {LogLevel::Debug, "2026-12-13T20:01:44.123456Z DEBUG moxtrellan_agent: Moxtrellan Agent v0.1.131\n"},
      {LogLevel::Info, "2026-12-13T20:01:44.123456Z  INFO moxtrellan_agent: Moxtrellan Agent v0.1.131\n"},
      {LogLevel::Warn, "2026-12-13T20:01:44.123456Z  WARN moxtrellan_agent: Moxtrellan Agent v0.1.131\n"},
      {LogLevel::Error, "2026-12-13T20:01:44.123456Z ERROR moxtrellan_agent: Moxtrellan Agent v0.1.131\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(event_time, c.level, targets::kAgent, "Moxtrellan Agent v0.1.131", false), c.line);
  }
}

TEST(LogLine, LayoutWithColours) {
  struct Case {
    LogLevel level;
    const char* styled_level;
  };
  const Case cases[] = {
      {LogLevel::Trace, "\x1b[35mTRACE\x1b[0m"}, {LogLevel::Debug, "\x1b[34mDEBUG\x1b[0m"},
      {LogLevel::Info, "\x1b[32m INFO\x1b[0m"},  {LogLevel::Warn, "\x1b[33m WARN\x1b[0m"},
      {LogLevel::Error, "\x1b[31mERROR\x1b[0m"},
  };
  for (const auto& c : cases) {
    // With colours, the timestamp, target and colon each get their own style sequence and reset.
    // The level's padding space sits inside its coloured span.
    const std::string expected = std::string("\x1b[2m2026-12-13T20:01:44.123456Z\x1b[0m ") + c.styled_level +
                                 " \x1b[2mmoxtrellan_agent::sender\x1b[0m\x1b[2m:\x1b[0m Metrics sent successfully\n";
    EXPECT_EQ(format_log_line(event_time, c.level, targets::kSender, "Metrics sent successfully", true), expected);
  }
}

TEST(LogLine, NoColorMustBeNonEmptyText) {
  // Colours stay on when NO_COLOR is unset, empty, or not valid text. Any other non-empty value
  // turns them off, "0" included.
  EXPECT_TRUE(colours_enabled(nullptr));
  EXPECT_TRUE(colours_enabled(""));
  EXPECT_TRUE(colours_enabled("\xff"));
  EXPECT_FALSE(colours_enabled("1"));
  EXPECT_FALSE(colours_enabled("0"));
}

// A pipe whose read end the test drains.
struct Pipe {
  int read_fd = -1;
  int write_fd = -1;
  Pipe() {
    int fds[2];
    // O_CLOEXEC keeps these descriptors from being inherited across exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_fd = fds[0];
    write_fd = fds[1];
  }
  ~Pipe() {
    ::close(read_fd);
    if (write_fd >= 0) ::close(write_fd);
  }
  // The write end must be closed first so read reaches end-of-file instead of blocking once the
  // data is consumed. Setting it to -1 keeps the destructor from closing it twice.
  std::string drain() {
    ::close(write_fd);
    write_fd = -1;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

// The callback captures `errors` by reference, so that vector must outlive the environment and any
// pipeline built from it.
LoggingEnvironment test_env(std::vector<std::string>& errors, const testkit::FakeClock& clock) {
  LoggingEnvironment env;
  env.colours = false;
  env.clock = clock;
  env.report_error = [&errors](std::string_view text) { errors.emplace_back(text); };
  return env;
}

TEST(LogPipeline, ConsoleGetsFilteredLines) {
  std::vector<std::string> errors;
  testkit::FakeClock clock(event_time);
  Pipe out;
  auto env = test_env(errors, clock);
  env.console_fd = out.write_fd;
  // "=bogus" is reported through report_error while the pipeline is built, and the build still
  // succeeds.
  env.filter_directives = "moxtrellan_agent::sender=debug,=bogus";
  LoggingConfig config;
  config.level = "WARN";

  auto pipeline = build_pipeline(config.level, config.file, env);
  ASSERT_TRUE(pipeline) << pipeline.error();
  // Without a file there is no background writer, and lines go straight to console_fd.
  EXPECT_FALSE(pipeline->writer);
  const Logger& logger = *pipeline->logger;
  for (auto [level, target, message] : {std::tuple{LogLevel::Debug, targets::kSender, "POST"},
                                        std::tuple{LogLevel::Info, targets::kAgent, "hidden"},
                                        std::tuple{LogLevel::Warn, targets::kAgent, "shown"}}) {
    // With WARN configured, the agent's Info line is filtered out, while the sender directive lets
    // DEBUG through.
    if (logger.enabled(level, target)) logger.emit(level, target, message);
  }
  EXPECT_EQ(out.drain(),
            "2026-12-13T20:01:44.123456Z DEBUG moxtrellan_agent::sender: POST\n"
            "2026-12-13T20:01:44.123456Z  WARN moxtrellan_agent: shown\n");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "ignoring `=bogus`: missing target before `=`");
}

TEST(LogPipeline, UnwritableConsoleReportsAndGoesOn) {
  std::vector<std::string> errors;
  testkit::FakeClock clock(event_time);
  auto env = test_env(errors, clock);
  // Writes to a read-only descriptor fail, so each emitted line produces one report and logging
  // carries on.
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  env.console_fd = read_only;
  auto pipeline = build_pipeline("info", std::nullopt, env);
  ASSERT_TRUE(pipeline);
  pipeline->logger->emit(LogLevel::Info, targets::kAgent, "one");
  pipeline->logger->emit(LogLevel::Info, targets::kAgent, "two");
  ::close(read_only);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Unable to write a log line to standard output: Bad file descriptor (os error 9)");
}

TEST(LogPipeline, FileCaseWritesOnlyTheDailyFileWithColours) {
  testkit::TempDir dir;
  std::vector<std::string> errors;
  testkit::FakeClock clock(event_time);
  Pipe out;
  auto env = test_env(errors, clock);
  env.colours = true;
  env.console_fd = out.write_fd;
  LoggingConfig config;
  config.file = (dir.path() / "logs/nested/agent.log").string();

  auto pipeline = build_pipeline(config.level, config.file, env);
  ASSERT_TRUE(pipeline) << pipeline.error();
  // A configured file means a writer thread takes the lines, and the console receives nothing, as
  // the empty drain shows.
  ASSERT_TRUE(pipeline->writer);
  EXPECT_EQ(pipeline->location, (LogFileLocation{(dir.path() / "logs/nested").string(), "agent.log"}));
  pipeline->logger->emit(LogLevel::Info, targets::kAgent, "Moxtrellan Agent v0.1.131");
  // Stopping the writer drains its queue, so the line is in the file before it is read. A line
  // emitted after stop is discarded.
  EXPECT_TRUE(pipeline->writer->stop(100ms, 5s));
  pipeline->logger->emit(LogLevel::Info, targets::kAgent, "after the guard: discarded");

  EXPECT_EQ(testkit::read_file(dir.path() / "logs/nested/agent.log.2026-12-13"),
            "\x1b[2m2026-12-13T20:01:44.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
            "\x1b[2mmoxtrellan_agent\x1b[0m\x1b[2m:\x1b[0m Moxtrellan Agent v0.1.131\n");
  EXPECT_EQ(out.drain(), "");
  EXPECT_TRUE(errors.empty());
}

TEST(LogPipeline, FileThatCannotBeCreatedIsFatal) {
  testkit::TempDir dir;
  dir.write("plain", "not a directory");
  std::vector<std::string> errors;
  testkit::FakeClock clock(event_time);
  LoggingConfig config;
  // A regular file stands where a directory must be created, so setup fails with an error instead
  // of reporting and going on.
  config.file = (dir.path() / "plain/sub/agent.log").string();
  auto pipeline = build_pipeline(config.level, config.file, test_env(errors, clock));
  ASSERT_FALSE(pipeline);
  EXPECT_EQ(pipeline.error(),
            "initializing rolling file appender failed: failed to create log directory: Not a directory (os error 20)");
}

// Everything the files of a log directory hold, in name order.
std::string read_logs(const std::filesystem::path& dir) {
  // Sorting by name puts dated files in date order before their contents are joined.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) text += testkit::read_file(file);
  return text;
}

// init_logging installs the process-wide pipeline, so it runs in a child process.
TEST(InitLogging, InstallsTheFilePipelineOnceAndFlushesOnRelease) {
  testkit::TempDir dir;
  const std::string file = (dir.path() / "agent.log").string();
  // The child exits with 2, 3 or 4 to show which check failed. NO_COLOR=1 keeps escapes out of the
  // file. The sender directive lets its DEBUG line through while the agent's DEBUG stays hidden.
  // The second init_logging must fail with the given message, and the line after guard release
  // must not reach the file.
  EXPECT_EXIT(
      {
        ::setenv("NO_COLOR", "1", 1);
        ::setenv("MOXTRELLAN_LOG", "moxtrellan_agent::sender=debug", 1);
        LoggingConfig config;
        config.level = "info";
        config.file = file;
        config.retention_days = 0;
        if (logging::enabled(LogLevel::Error, targets::kAgent)) std::_Exit(4);  // nothing before installation
        auto guard = init_logging(config);
        if (!guard || !*guard) std::_Exit(2);
        log_debug(targets::kSender, "request {}", 1);
        log_debug(targets::kAgent, "not shown");
        for (int i = 0; i < 1000; ++i) log_info(targets::kAgent, "line {}", i);
        auto again = init_logging(config);
        if (again || again.error() != "failed to set global default subscriber") std::_Exit(3);
        guard->reset();
        log_info(targets::kAgent, "after release");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = read_logs(dir.path());
  EXPECT_NE(text.find(" DEBUG moxtrellan_agent::sender: request 1\n"), std::string::npos);
  EXPECT_EQ(text.find("not shown"), std::string::npos);
  EXPECT_NE(text.find("  INFO moxtrellan_agent: line 999\n"), std::string::npos);
  EXPECT_EQ(text.find("after release"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // That is one sender line plus the 1000 numbered info lines; any other line written during
  // startup would change the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1001);
}

TEST(InitLogging, RetentionPassRunsAtStart) {
  testkit::TempDir dir;
  const auto old_file = dir.write("agent.log.2020-01-01", "old\n");
  const timespec times[2] = {{0, UTIME_OMIT}, {1'577'836'800, 0}};  // 2020-01-01
  // The old file's modification time is set back, since the retention pass judges files by it.
  ASSERT_EQ(::utimensat(AT_FDCWD, old_file.c_str(), times, 0), 0);
  EXPECT_EXIT(
      {
        ::setenv("NO_COLOR", "1", 1);
        ::unsetenv("MOXTRELLAN_LOG");
        LoggingConfig config;
        config.file = (dir.path() / "agent.log").string();
        config.retention_days = 1;
        auto guard = init_logging(config);
        if (!guard || !*guard) std::_Exit(2);
        // the first pass runs at once on its own thread
        const auto deadline = steady_clock::now() + 10s;
        while (steady_clock::now() < deadline) {
          // The pass runs on its own thread and its log line passes through the writer queue, so
          // the loop flushes and rereads until the line appears or ten seconds pass.
          logging::flush(100ms);
          if (read_logs(dir.path()).find("Removed old log file") != std::string::npos) break;
          std::this_thread::sleep_for(2ms);
        }
        guard->reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // These checks run in the parent after the child has exited.
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_NE(read_logs(dir.path()).find("  INFO moxtrellan_agent: Removed old log file: agent.log.2020-01-01\n"),
            std::string::npos);
}

}  // namespace
}  // namespace moxtrellan::logging
