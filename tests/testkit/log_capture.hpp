#pragma once
// Log lines of the code under test, read back from standard output.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/logging.hpp"
#include "logging/setup.hpp"

namespace moxtrellan::testkit {

// Installs the console pipeline at DEBUG, without colours, once per test program.
inline void ensure_debug_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("MOXTRELLAN_LOG");
    LoggingConfig config;
    config.level = "debug";
    auto installed = init_logging(config);
    ASSERT_TRUE(installed) << installed.error();
  });
}

// Captures standard output from construction until take().
class LogCapture {
 public:
  LogCapture() {
    ensure_debug_logging();
    ::testing::internal::CaptureStdout();
  }
  ~LogCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStdout();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The captured lines from the padded level on (" INFO moxtrellan_agent::...: text").
  std::vector<std::string> take() {
    taken_ = true;
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
      auto end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      // Drop the time stamp and the blank after it.
      if (const auto blank = line.find(' '); blank != std::string::npos) line.erase(0, blank + 1);
      lines.push_back(std::move(line));
      start = end + 1;
    }
    return lines;
  }

 private:
  bool taken_ = false;
};

// True when every expected text occurs in `lines` (as a whole line) in this order.
inline ::testing::AssertionResult lines_in_order(const std::vector<std::string>& lines,
                                                 const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const auto& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    if (at == lines.size()) {
      std::string shown;
      for (const auto& l : lines) shown += "\n  " + l;
      return ::testing::AssertionFailure() << "missing (in order): " << want << "\nlog:" << shown;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

inline std::size_t count_containing(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace moxtrellan::testkit
