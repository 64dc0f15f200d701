// RFC 3339 time stamps and UUIDs: what reads, writes back in a form that reads as the
// same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "support/rfc3339.hpp"
#include "support/uuid.hpp"

using namespace moxtrellan;

namespace {

// An offset can carry a time of the years 0000 to 9999 just past them; such times have no
// RFC 3339 form in UTC, so only the round trip of the others is checked.
constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z

void check_time(std::string_view text) {
  auto t = support::parse_rfc3339(text);
  if (!t) return;
  fuzz::check(t->nanos < 1'000'000'000U, "nanoseconds out of range");
  (void)(*t - support::UtcTime{}).whole_seconds();
  if (t->seconds < kFirst || t->seconds > kLast) return;
  const auto metrics = support::format_metrics_timestamp(*t);
  for (const auto& written : {support::format_event_time(*t), metrics}) {
    auto back = support::parse_rfc3339(written);
    fuzz::check(back && *back == *t, "a written time stamp reads back as another time", written);
  }
  const auto log = support::format_log_time(*t);
  auto back = support::parse_rfc3339(log);
  fuzz::check(back && back->seconds == t->seconds && back->nanos == t->nanos / 1000 * 1000,
              "a log time reads back as another time", log);
  fuzz::check(support::format_utc_date(*t) == metrics.substr(0, metrics.find('T')), "the date differs", metrics);
}

void check_uuid(std::string_view text) {
  auto id = support::parse_uuid(text);
  if (!id) return;
  const auto written = support::to_string(*id);
  fuzz::check(written.size() == 36, "a UUID text of the wrong length", written);
  auto back = support::parse_uuid(written);
  fuzz::check(back && *back == *id, "a written UUID reads back as another", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  check_time(text);
  check_uuid(text);
  return 0;
}
