/*
 * Converts between RFC 3339 date-time text and UtcTime, a count of seconds since the Unix epoch
 * plus nanoseconds, using the std::chrono civil calendar for day counts. Parsing runs a Cursor
 * over fixed-width fields, checks each range as it is read, turns the local date and time into
 * seconds, then subtracts the offset. Formatting goes the other way: to_civil splits the seconds
 * into a calendar day and a time of day, and the append helpers write the date, the time and a
 * fraction whose width each format function chooses. The time_point overloads convert through
 * to_utc_time first.
 */
#include "support/rfc3339.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace moxtrellan::support {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Reads the fixed-width fields of the text one after another.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  // Requires that the cursor is not at the end; every caller checks at_end() first.
  [[nodiscard]] char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }
  [[nodiscard]] std::size_t position() const { return pos_; }

  // Exactly `width` decimal digits.
  bool digits(int width, int& value) {
    // pos_ never passes the text's size, so the unsigned subtraction cannot wrap; on failure pos_
    // is left where it was.
    if (text_.size() - pos_ < static_cast<std::size_t>(width)) {
      return false;
    }
    int v = 0;
    for (int i = 0; i < width; ++i) {
      const char c = text_[pos_ + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') {
        return false;
      }
      v = v * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(width);
    value = v;
    return true;
  }

  bool literal(char c) {
    if (at_end() || text_[pos_] != c) {
      return false;
    }
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

// Days since 1970-01-01 for a date that has already been checked; 1970-01-02 gives 1.
std::int64_t days_from_civil(int y, int m, int d) {
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

struct Civil {
  int year;
  unsigned month;
  unsigned day;
  int hour;
  int minute;
  int second;
};

// The calendar reaches the years -32767 to 32767; days outside are held at its ends.
constexpr std::int64_t kMinDays = -12'687'428;  // -32767-01-01
constexpr std::int64_t kMaxDays = 11'248'737;   // 32767-12-31

Civil to_civil(const UtcTime& t) {
  // Floor division: times before the epoch belong to the day that starts before them.
  std::int64_t days = t.seconds / kSecondsPerDay;
  std::int64_t rest = t.seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  // Only the day is held at the calendar's ends; the time of day computed from rest is kept.
  days = std::clamp(days, kMinDays, kMaxDays);
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return Civil{static_cast<int>(ymd.year()),
               static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),
               static_cast<int>(rest / 3600),
               static_cast<int>(rest % 3600 / 60),
               static_cast<int>(rest % 60)};
}

void append_date(std::string& out, const Civil& c) {
  // Years outside 0..9999 can only come from to_civil. For example, 10000 is written "+10000" and
  // -1 is written "-0001".
  if (c.year >= 0 && c.year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}", c.year, c.month, c.day);
  } else {
    // Outside four digits: the expanded form with an explicit sign.
    fmt::format_to(std::back_inserter(out), "{:+05}-{:02}-{:02}", c.year, c.month, c.day);
  }
}

void append_date_time(std::string& out, const Civil& c) {
  append_date(out, c);
  fmt::format_to(std::back_inserter(out), "T{:02}:{:02}:{:02}", c.hour, c.minute, c.second);
}

// ".250", ".250001", ".250000001" or nothing, the fewest of 3, 6 or 9 digits.
void append_short_fraction(std::string& out, std::uint32_t nanos) {
  if (nanos == 0) {
    return;
  }
  // Examples: 250000000 gives ".250", 250001000 gives ".250001", 250000001 gives ".250000001".
  if (nanos % 1'000'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1'000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
  }
}

}  // namespace

std::int64_t TimeSpan::whole_seconds() const {
  // For example, seconds -120 with nanos 500000000 stands for -119.5 s, so one is added, giving
  // -119.
  if (seconds < 0 && nanos > 0) {
    return seconds + 1;
  }
  return seconds;
}

TimeSpan operator-(const UtcTime& a, const UtcTime& b) {
  // Both operands come from dates of at most a few hundred billion seconds, so the
  // difference of the second counts cannot overflow.
  std::int64_t s = a.seconds - b.seconds;
  std::int64_t n = static_cast<std::int64_t>(a.nanos) - static_cast<std::int64_t>(b.nanos);
  // Borrows one second when the nanoseconds go negative: {10, 100} - {9, 900} gives s 1 and n
  // -800, which becomes {0, 999999200}.
  if (n < 0) {
    n += kNanosPerSecond;
    --s;
  }
  return TimeSpan{s, static_cast<std::uint32_t>(n)};
}

UtcTime to_utc_time(std::chrono::system_clock::time_point tp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  std::int64_t s = ns / kNanosPerSecond;
  std::int64_t n = ns % kNanosPerSecond;
  // C++ division truncates toward zero, so -1 ns first gives s 0 and n -1; it is normalized to
  // {-1, 999999999}.
  if (n < 0) {
    n += kNanosPerSecond;
    --s;
  }
  return UtcTime{s, static_cast<std::uint32_t>(n)};
}

tl::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;

  if (!in.digits(4, year)) {
    return fail("expected a four-digit year at the start");
  }
  if (!in.literal('-') || !in.digits(2, month)) {
    return fail("expected \"-MM\" after the year");
  }
  if (month < 1 || month > 12) {
    return fail(fmt::format("month {:02} is out of range", month));
  }
  if (!in.literal('-') || !in.digits(2, day)) {
    return fail("expected \"-DD\" after the month");
  }
  // The last day of this year and month, so 2024-02 allows 29 and 2023-02 allows 28; the year is
  // always 0..9999 here.
  const std::chrono::year_month_day_last last{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                                              std::chrono::last};
  const auto days_in_month = static_cast<int>(static_cast<unsigned>(last.day()));
  if (day < 1 || day > days_in_month) {
    return fail(fmt::format("day {:02} is out of range for {:04}-{:02}", day, year, month));
  }
  if (in.at_end()) {
    return fail("missing the time after the date");
  }
  if (const char sep = in.peek(); sep == 'T' || sep == 't' || sep == ' ') {
    in.advance();
  } else {
    return fail("expected \"T\", \"t\" or a blank between the date and the time");
  }
  if (!in.digits(2, hour)) {
    return fail("expected a two-digit hour");
  }
  if (!in.literal(':') || !in.digits(2, minute)) {
    return fail("expected \":mm\" after the hour");
  }
  if (!in.literal(':') || !in.digits(2, second)) {
    return fail("expected \":ss\" after the minute");
  }
  if (hour > 23) {
    return fail(fmt::format("hour {:02} is out of range", hour));
  }
  if (minute > 59) {
    return fail(fmt::format("minute {:02} is out of range", minute));
  }
  // A leap second is accepted only at minute 59. Because seconds are added as a count at the end,
  // 23:59:60 becomes 00:00:00 of the next day.
  if (second > 60 || (second == 60 && minute != 59)) {
    return fail(fmt::format("second {:02} is out of range", second));
  }

  std::uint32_t nanos = 0;
  if (in.literal('.')) {
    int count = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      // Digits after the ninth are consumed but do not change the value.
      if (count < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      }
      ++count;
      in.advance();
    }
    if (count == 0) {
      return fail("expected digits after the decimal point");
    }
    // Scales the digits read up to nanoseconds: ".5" gives count 1 and nanos 5, which becomes
    // 500000000.
    for (int i = count; i < 9; ++i) {
      nanos *= 10;
    }
  }

  int offset_seconds = 0;
  if (in.at_end()) {
    return fail("missing the time zone offset (\"Z\" or +hh:mm)");
  }
  if (const char c = in.peek(); c == 'Z' || c == 'z') {
    in.advance();
  } else if (c == '+' || c == '-') {
    in.advance();
    int off_h = 0;
    int off_m = 0;
    if (!in.digits(2, off_h) || !in.literal(':') || !in.digits(2, off_m)) {
      return fail("expected the offset in the form +hh:mm or -hh:mm");
    }
    if (off_h > 23 || off_m > 59) {
      return fail(fmt::format("offset {}{:02}:{:02} is out of range", c, off_h, off_m));
    }
    // Local time minus the offset is UTC: 10:15:30+02:00 gives an offset of 7200 and so 08:15:30Z.
    offset_seconds = (off_h * 3600 + off_m * 60) * (c == '-' ? -1 : 1);
  } else {
    return fail("expected the time zone offset (\"Z\" or +hh:mm) after the time");
  }
  // Trailing text is refused, and the message gives the index where it starts.
  if (!in.at_end()) {
    return fail(fmt::format("unexpected text after the date-time at position {}", in.position()));
  }

  const std::int64_t local = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return UtcTime{local - offset_seconds, nanos};
}

std::string format_metrics_timestamp(const UtcTime& t) {
  std::string out;
  append_date_time(out, to_civil(t));
  append_short_fraction(out, t.nanos);
  out += 'Z';
  return out;
}

std::string format_log_time(const UtcTime& t) {
  std::string out;
  append_date_time(out, to_civil(t));
  // Always six digits, with the nanoseconds truncated: 123456789 gives ".123456".
  fmt::format_to(std::back_inserter(out), ".{:06}Z", t.nanos / 1'000);
  return out;
}

std::string format_event_time(const UtcTime& t) {
  std::string out;
  append_date_time(out, to_civil(t));
  append_short_fraction(out, t.nanos);
  // The same text as format_metrics_timestamp except for the zone, written as a numeric offset.
  out += "+00:00";
  return out;
}

std::string format_utc_date(const UtcTime& t) {
  std::string out;
  append_date(out, to_civil(t));
  return out;
}

std::string format_metrics_timestamp(std::chrono::system_clock::time_point tp) {
  return format_metrics_timestamp(to_utc_time(tp));
}
std::string format_log_time(std::chrono::system_clock::time_point tp) { return format_log_time(to_utc_time(tp)); }
std::string format_event_time(std::chrono::system_clock::time_point tp) { return format_event_time(to_utc_time(tp)); }
std::string format_utc_date(std::chrono::system_clock::time_point tp) { return format_utc_date(to_utc_time(tp)); }

}  // namespace moxtrellan::support
