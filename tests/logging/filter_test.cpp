/*
 * Tests the three stages of log filtering. level_from_config maps a configured level name without
 * regard to case, falling back to INFO. parse_directive turns one directive from the environment
 * into an optional target and a LevelFilter, or into an error text. LogFilter::build splits a
 * comma-separated directive string, combines it with the configured level and answers
 * enabled(level, target). Bad directives are reported through a callback and skipped; they never
 * make the build fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/filter.hpp"

namespace moxtrellan::logging {
namespace {

TEST(LogLevelFromConfig, LowerCasedThenMatchedElseInfo) {
  struct Case {
    const char* text;
    LogLevel level;
  };
  const Case cases[] = {
      {"trace", LogLevel::Trace}, {"debug", LogLevel::Debug}, {"info", LogLevel::Info},
      {"warn", LogLevel::Warn},   {"error", LogLevel::Error}, {"DEBUG", LogLevel::Debug},
      {"Debug", LogLevel::Debug}, {"ErRoR", LogLevel::Error}, {"TRACE", LogLevel::Trace},
      // anything else is INFO, also when it would be a level after trimming
      {" debug", LogLevel::Info}, {"debug ", LogLevel::Info}, {"warning", LogLevel::Info},
      {"verbose", LogLevel::Info}, {"", LogLevel::Info},      {"off", LogLevel::Info},
      {"\xc4\xb0nfo", LogLevel::Info},  // capital I with dot lower-cases to i + combining dot
      {"W\xc3\x84RN", LogLevel::Info},
  };
  // Matching happens after lower-casing and nothing else: there is no trimming and no aliases such
  // as "warning", and unmatched text never gives an error.
  for (const auto& c : cases) EXPECT_EQ(level_from_config(c.text), c.level) << '"' << c.text << '"';
}

TEST(FilterDirective, Forms) {
  using D = FilterDirective;
  struct Case {
    const char* text;
    std::optional<D> parsed;  // nullopt: refused
  };
  // Valid forms are a bare level, including "off", or target=level with the level matched without
  // regard to case. Refused forms are an empty target, an unknown or empty level, a second "=",
  // any space, and bracket or brace selectors after a target.
  const Case cases[] = {
      {"debug", D{std::nullopt, LevelFilter::Debug}},
      {"OFF", D{std::nullopt, LevelFilter::Off}},
      {"Warn", D{std::nullopt, LevelFilter::Warn}},
      {"moxtrellan_agent=trace", D{"moxtrellan_agent", LevelFilter::Trace}},
      {"moxtrellan_agent::sender=DeBuG", D{"moxtrellan_agent::sender", LevelFilter::Debug}},
      {"hyper-util=off", D{"hyper-util", LevelFilter::Off}},
      {"moxtrellan_agent", D{"moxtrellan_agent", LevelFilter::Trace}},  // a bare target enables everything
      {"=bogus", std::nullopt},
      {"=debug", std::nullopt},
      {"x=bogus", std::nullopt},
      {"x=", std::nullopt},
      {"x=debug=info", std::nullopt},
      {" debug", std::nullopt},
      {"a b=info", std::nullopt},
      {"x[span]=info", std::nullopt},
      {"x{field=1}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_directive(c.text);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.parsed) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      // A refusal must carry a message, because build puts it into its "ignoring" report.
      EXPECT_FALSE(parsed.error().empty());
    }
  }
  // This exact wording also appears inside the reports that LogFilter::build emits for bad levels.
  EXPECT_EQ(parse_directive("x=bogus").error(),
            "invalid level `bogus`, expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", \"trace\"");
}

// These targets exercise prefix matching; kLibrary shares no prefix with the agent's targets, so
// only the configured level applies to it.
constexpr std::string_view kAgent = "moxtrellan_agent";
constexpr std::string_view kSender = "moxtrellan_agent::sender";
constexpr std::string_view kRegistry = "moxtrellan_agent::collector::registry";
constexpr std::string_view kPoller = "moxtrellan_agent::commands::poller";
constexpr std::string_view kLibrary = "hyper::client";

TEST(LogFilter, EnvironmentDirectivesBesideTheConfiguredLevel) {
  struct Check {
    std::string_view target;
    LogLevel level;
    bool enabled;
  };
  struct Case {
    const char* env;
    LogLevel configured;
    std::vector<Check> checks;
  };
  // The configured level governs every target no directive matches. A target directive can lower
  // or raise the threshold for its prefix. For example,
  // "moxtrellan_agent=error,moxtrellan_agent::sender=trace" with Info enables Trace for kSender,
  // because the longer prefix wins. It leaves kPoller at Error, so Warn is off, and keeps kLibrary
  // at Info.
  const Case cases[] = {
      {"", LogLevel::Info,
       {{kAgent, LogLevel::Info, true}, {kAgent, LogLevel::Debug, false}, {kLibrary, LogLevel::Info, true}}},
      {"", LogLevel::Error, {{kAgent, LogLevel::Warn, false}, {kSender, LogLevel::Error, true}}},
      // a named component at DEBUG, the rest at the configured WARN
      {"moxtrellan_agent::collector::registry=debug",
       LogLevel::Warn,
       {{kRegistry, LogLevel::Debug, true},
        {kRegistry, LogLevel::Trace, false},
        {kSender, LogLevel::Info, false},
        {kSender, LogLevel::Warn, true},
        {kAgent, LogLevel::Info, false}}},
      // a bare level is overridden by the configured one, "off" as well
      {"debug", LogLevel::Info, {{kAgent, LogLevel::Debug, false}, {kAgent, LogLevel::Info, true}}},
      {"off", LogLevel::Info, {{kAgent, LogLevel::Info, true}}},
      {"trace,moxtrellan_agent::sender=debug",
       LogLevel::Warn,
       {{kSender, LogLevel::Debug, true}, {kAgent, LogLevel::Info, false}, {kLibrary, LogLevel::Trace, false}}},
      // prefixes: the longest matching one wins, whatever the order
      {"moxtrellan_agent=error,moxtrellan_agent::sender=trace",
       LogLevel::Info,
       {{kSender, LogLevel::Trace, true},
        {kPoller, LogLevel::Warn, false},
        {kPoller, LogLevel::Error, true},
        {kLibrary, LogLevel::Info, true},
        {kLibrary, LogLevel::Debug, false}}},
      {"moxtrellan_agent::sender=trace,moxtrellan_agent=error",
       LogLevel::Info,
       {{kSender, LogLevel::Trace, true}, {kPoller, LogLevel::Warn, false}}},
      // a prefix is plain text, not a whole path segment
      {"moxtrellan_agent::se=debug", LogLevel::Info, {{kSender, LogLevel::Debug, true}}},
      {"moxtrellan_agent=off", LogLevel::Info, {{kAgent, LogLevel::Error, false}, {kLibrary, LogLevel::Info, true}}},
      // empty directives are skipped; a later directive for the same target wins
      {",,moxtrellan_agent=debug,", LogLevel::Info, {{kAgent, LogLevel::Debug, true}}},
      {"moxtrellan_agent=debug,moxtrellan_agent=error", LogLevel::Info, {{kAgent, LogLevel::Warn, false}}},
      {"moxtrellan_agent=trace,=bogus", LogLevel::Info, {{kSender, LogLevel::Trace, true}, {kLibrary, LogLevel::Debug, false}}},
  };
  for (const auto& c : cases) {
    // No reporter is given, so bad directives such as "=bogus" are dropped silently while the
    // valid ones still apply.
    const auto filter = LogFilter::build(c.env, c.configured, nullptr);
    for (const auto& check : c.checks) {
      EXPECT_EQ(filter.enabled(check.level, check.target), check.enabled)
          << "env \"" << c.env << "\", target " << check.target << ", level " << static_cast<int>(check.level);
    }
  }
}

TEST(LogFilter, BadDirectivesAreReportedAndSkipped) {
  std::vector<std::string> reports;
  // There are five directives: the empty one between commas is skipped without a report, and one
  // is valid, so three reports follow in the order the directives appear.
  const auto filter = LogFilter::build("moxtrellan_agent=trace,=bogus,x=loud,,a b", LogLevel::Info,
                                       [&](std::string_view text) { reports.emplace_back(text); });
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], "ignoring `=bogus`: missing target before `=`");
  EXPECT_EQ(reports[1],
            "ignoring `x=loud`: invalid level `loud`, expected one of \"off\", \"error\", \"warn\", \"info\", "
            "\"debug\", \"trace\"");
  EXPECT_EQ(reports[2], "ignoring `a b`: invalid target `a b`");
  // The valid directive still takes effect even though its neighbours were refused.
  EXPECT_TRUE(filter.enabled(LogLevel::Trace, kAgent));
}

}  // namespace
}  // namespace moxtrellan::logging
