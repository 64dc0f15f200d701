#pragma once
#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace moxtrellan::support {

// A signed span of time: `seconds` rounded toward minus infinity, `nanos` in [0, 1e9).
// Its range covers every difference between two dates of the years 0000 to 9999.
struct TimeSpan {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  static constexpr TimeSpan from_seconds(std::int64_t s) { return TimeSpan{s, 0}; }

  // Whole seconds, truncated toward zero (-119.5 s gives -119).
  [[nodiscard]] std::int64_t whole_seconds() const;

  friend constexpr auto operator<=>(const TimeSpan&, const TimeSpan&) = default;
};

// A point in time in UTC: seconds since 1970-01-01T00:00:00Z (negative before it)
// and nanoseconds within that second, in [0, 1e9).
struct UtcTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  friend constexpr auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// a - b, exact to the nanosecond.
TimeSpan operator-(const UtcTime& a, const UtcTime& b);

UtcTime to_utc_time(std::chrono::system_clock::time_point tp);

// Reads an RFC 3339 date-time with offset: "2026-03-01T08:15:30Z",
// "2026-03-01 10:15:30.5+02:00". The date and time are separated by "T", "t" or a
// blank; the offset is "Z", "z" or +hh:mm/-hh:mm and cannot be left out; the fraction
// may have any number of digits (those past the ninth are dropped). A second of 60
// (a leap second) is accepted at minute 59 and counts as the first second of the
// next minute.
tl::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// "2026-03-01T08:15:30Z", with ".250", ".250001" or ".250000001" when the
// nanoseconds are not zero (the fewest of 3, 6 or 9 digits that hold them).
std::string format_metrics_timestamp(const UtcTime& t);
std::string format_metrics_timestamp(std::chrono::system_clock::time_point tp);

// "2026-12-13T20:01:44.123456Z", always six fraction digits.
std::string format_log_time(const UtcTime& t);
std::string format_log_time(std::chrono::system_clock::time_point tp);

// "2024-05-01T12:00:00+00:00", fraction as in format_metrics_timestamp.
std::string format_event_time(const UtcTime& t);
std::string format_event_time(std::chrono::system_clock::time_point tp);

// "2026-12-13", the UTC date.
std::string format_utc_date(const UtcTime& t);
std::string format_utc_date(std::chrono::system_clock::time_point tp);

}  // namespace moxtrellan::support
