#include "support/rfc3339.hpp"

#include <gtest/gtest.h>

namespace moxtrellan::support {

void PrintTo(const TimeSpan& s, std::ostream* os) { *os << s.seconds << "s+" << s.nanos << "ns"; }
void PrintTo(const UtcTime& t, std::ostream* os) { *os << t.seconds << "s+" << t.nanos << "ns"; }

namespace {

using std::chrono::system_clock;

struct ParseCase {
  const char* text;
  std::int64_t seconds;
  std::uint32_t nanos;
};

TEST(Rfc3339Parse, AcceptsTheAllowedForms) {
  const ParseCase cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2026-03-01T08:15:30Z", 1772352930, 0},
      {"2026-03-01t08:15:30z", 1772352930, 0},
      {"2026-03-01 08:15:30Z", 1772352930, 0},
      {"2026-03-01T10:15:30.5+02:00", 1772352930, 500'000'000},
      {"2026-03-01T03:00:30-05:15", 1772352930, 0},
      {"2026-03-01T08:15:30-00:00", 1772352930, 0},
      // fraction: any number of digits, past the ninth dropped
      {"2026-03-01T08:15:30.000000001Z", 1772352930, 1},
      {"2026-03-01T08:15:30.1234567899999Z", 1772352930, 123'456'789},
      // leap years
      {"2024-02-29T00:00:00Z", 1709164800, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0},
      // before the epoch, and the ends of the four-digit years
      {"1969-12-31T23:59:59.25Z", -1, 250'000'000},
      {"0000-01-01T00:00:00Z", -62167219200, 0},
      {"0000-01-01T00:00:00+01:00", -62167222800, 0},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999'999'999},
      {"9999-12-31T23:59:59-23:59", 253402300799 + 86340, 0},
      // a leap second counts as the first second of the next minute
      {"2016-12-31T23:59:60Z", 1483228800, 0},
      {"2016-12-31T23:59:60.5Z", 1483228800, 500'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->seconds, c.seconds);
    EXPECT_EQ(t->nanos, c.nanos);
  }
}

TEST(Rfc3339Parse, RefusesMalformedText) {
  const char* cases[] = {
      "",
      "2026-03-01T08:15:30",  // no offset
      "2026-03-01T08:15:30.5",
      "2026-03-01",
      "2026-03-01T",
      "2026-03-01X08:15:30Z",
      "2026-3-01T08:15:30Z",
      "26-03-01T08:15:30Z",
      "2026-00-01T08:15:30Z",
      "2026-13-01T08:15:30Z",
      "2026-02-29T08:15:30Z",  // not a leap year
      "1900-02-29T08:15:30Z",
      "2026-04-31T08:15:30Z",
      "2026-03-00T08:15:30Z",
      "2026-03-01T24:00:00Z",
      "2026-03-01T08:60:00Z",
      "2026-03-01T08:15:61Z",
      "2026-03-01T08:15:60Z",  // leap second only at minute 59
      "2026-03-01T08:15:30.Z",
      "2026-03-01T08:15:30+0200",
      "2026-03-01T08:15:30+02",
      "2026-03-01T08:15:30+24:00",
      "2026-03-01T08:15:30+02:60",
      "2026-03-01T08:15:30Z ",
      "2026-03-01T08:15:30ZZ",
      "2026-03-01T08:15:30+02:00x",
      " 2026-03-01T08:15:30Z",
      "2026-03-01T08:15:3OZ",
      "+2026-03-01T08:15:30Z",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto t = parse_rfc3339(text);
    ASSERT_FALSE(t.has_value());
    EXPECT_FALSE(t.error().empty());
    EXPECT_EQ(t.error().find('\n'), std::string::npos);
  }
  EXPECT_NE(parse_rfc3339("2026-03-01T08:15:30").error().find("offset"), std::string::npos);
}

TEST(Rfc3339Span, DifferenceIsExactAndOrdered) {
  const auto a = *parse_rfc3339("2026-03-01T09:15:30Z");
  const auto b = *parse_rfc3339("2026-03-01T08:15:30Z");
  EXPECT_EQ(a - b, TimeSpan::from_seconds(3600));
  const TimeSpan one_ns_short = a - UtcTime{b.seconds, 1};
  EXPECT_EQ(one_ns_short, (TimeSpan{3599, 999'999'999}));
  EXPECT_LT(one_ns_short, TimeSpan::from_seconds(3600));
  EXPECT_GT((b - UtcTime{a.seconds - 7200, 1}), TimeSpan::from_seconds(3599));
  EXPECT_EQ((b - a), TimeSpan::from_seconds(-3600));

  // Whole seconds are truncated toward zero on both sides.
  const UtcTime zero{};
  EXPECT_EQ((UtcTime{119, 500'000'000} - zero).whole_seconds(), 119);
  EXPECT_EQ((zero - UtcTime{119, 500'000'000}).whole_seconds(), -119);
  EXPECT_EQ((zero - UtcTime{119, 0}).whole_seconds(), -119);

  // The widest span of four-digit years does not overflow.
  const auto first = *parse_rfc3339("0000-01-01T00:00:00Z");
  const auto last = *parse_rfc3339("9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(last - first, (TimeSpan{315569519999, 999'999'999}));
  EXPECT_EQ(first - last, (TimeSpan{-315569520000, 1}));
  EXPECT_LT(first, last);
}

TEST(Rfc3339Format, WritesEachForm) {
  struct Case {
    UtcTime t;
    const char* metrics;
    const char* log;
    const char* event;
    const char* date;
  };
  const Case cases[] = {
      {{1772352930, 0}, "2026-03-01T08:15:30Z", "2026-03-01T08:15:30.000000Z", "2026-03-01T08:15:30+00:00",
       "2026-03-01"},
      {{1772352930, 250'000'000}, "2026-03-01T08:15:30.250Z", "2026-03-01T08:15:30.250000Z",
       "2026-03-01T08:15:30.250+00:00", "2026-03-01"},
      {{1772352930, 120'000'000}, "2026-03-01T08:15:30.120Z", "2026-03-01T08:15:30.120000Z",
       "2026-03-01T08:15:30.120+00:00", "2026-03-01"},
      {{1772352930, 250'001'000}, "2026-03-01T08:15:30.250001Z", "2026-03-01T08:15:30.250001Z",
       "2026-03-01T08:15:30.250001+00:00", "2026-03-01"},
      {{1772352930, 250'000'001}, "2026-03-01T08:15:30.250000001Z", "2026-03-01T08:15:30.250000Z",
       "2026-03-01T08:15:30.250000001+00:00", "2026-03-01"},
      {{1772352930, 1}, "2026-03-01T08:15:30.000000001Z", "2026-03-01T08:15:30.000000Z",
       "2026-03-01T08:15:30.000000001+00:00", "2026-03-01"},
      {{-1, 999'999'000}, "1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999Z",
       "1969-12-31T23:59:59.999999+00:00", "1969-12-31"},
      {{-62167219200, 0}, "0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000000Z", "0000-01-01T00:00:00+00:00",
       "0000-01-01"},
      {{253402300799, 0}, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.000000Z", "9999-12-31T23:59:59+00:00",
       "9999-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metrics);
    EXPECT_EQ(format_metrics_timestamp(c.t), c.metrics);
    EXPECT_EQ(format_log_time(c.t), c.log);
    EXPECT_EQ(format_event_time(c.t), c.event);
    EXPECT_EQ(format_utc_date(c.t), c.date);
    // What is written reads back as the same instant (the log form keeps microseconds).
    EXPECT_EQ(parse_rfc3339(c.metrics), c.t);
    EXPECT_EQ(parse_rfc3339(c.event), c.t);
  }
  // Outside four-digit years the text stays readable rather than wrapping around.
  EXPECT_EQ(format_utc_date(UtcTime{253402300800, 0}), "+10000-01-01");
  EXPECT_EQ(format_utc_date(UtcTime{-62167219201, 0}), "-0001-12-31");
}

TEST(Rfc3339Format, TakesClockTimePoints) {
  const auto tp = system_clock::time_point{std::chrono::seconds{1765656104}} + std::chrono::nanoseconds{123'456'789};
  EXPECT_EQ(format_log_time(tp), "2025-12-13T20:01:44.123456Z");
  EXPECT_EQ(format_metrics_timestamp(tp), "2025-12-13T20:01:44.123456789Z");
  EXPECT_EQ(format_event_time(tp), "2025-12-13T20:01:44.123456789+00:00");
  EXPECT_EQ(format_utc_date(tp), "2025-12-13");

  const auto before = system_clock::time_point{} - std::chrono::nanoseconds{1};
  EXPECT_EQ(to_utc_time(before), (UtcTime{-1, 999'999'999}));
  EXPECT_EQ(format_metrics_timestamp(before), "1969-12-31T23:59:59.999999999Z");
}

}  // namespace
}  // namespace moxtrellan::support
