/*
 * Tests the replay cache, the minute arithmetic for command age, and validate_command's checks on
 * time stamps, age, expiry and signature. It also tests signed_message, which joins the id, server
 * id, type, canonical payload, issued_at text and expires_at text with colons. ReplayCache reads a
 * FakeClock, so tests move time instead of waiting. The Validation fixture signs each command with
 * a key derived from a fixed string and validates it at a fixed moment. Order matters in these
 * tests: issued_at is parsed and the age checked before expires_at is parsed, and a bad time stamp
 * is reported before a bad signature.
 */
#include "commands/validation.hpp"

#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_text.hpp"
#include "support/uuid.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/paths.hpp"

namespace moxtrellan::commands {
namespace {

using namespace std::chrono_literals;
using testkit::LogCapture;

// Dereferences the parse result without a check, so callers pass only valid RFC 3339 text.
support::UtcTime at(std::string_view text) { return *support::parse_rfc3339(text); }

// Carries an overflow of nanoseconds into seconds. For example, nanos 999'999'999 plus 1 gives
// nanos 0 and one more second. This holds only when the added value is below one second.
support::UtcTime plus_nanos(support::UtcTime t, std::uint32_t nanos) {
  t.nanos += nanos;
  if (t.nanos >= 1'000'000'000) {
    t.nanos -= 1'000'000'000;
    ++t.seconds;
  }
  return t;
}

// Writes n big-endian into the last four bytes, so each n gives a distinct id. The other bytes
// stay as a default Uuid leaves them.
support::Uuid uuid_number(std::uint32_t n) {
  support::Uuid id;
  id.bytes[12] = static_cast<std::uint8_t>(n >> 24);
  id.bytes[13] = static_cast<std::uint8_t>(n >> 16);
  id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  id.bytes[15] = static_cast<std::uint8_t>(n);
  return id;
}

TEST(ReplayCacheTest, SecondMeetingIsAReplayAndChangesNothing) {
  testkit::FakeClock clock;
  ReplayCache cache(clock);
  // check_and_record returns false and records the id on a first meeting, and returns true on a
  // replay without adding an entry.
  EXPECT_FALSE(cache.check_and_record(uuid_number(1)));
  EXPECT_TRUE(cache.check_and_record(uuid_number(1)));
  EXPECT_FALSE(cache.check_and_record(uuid_number(2)));
  EXPECT_EQ(cache.size(), 2u);
}

// A purge runs only when a call finds more than 500 entries already held. It removes only entries
// at least an hour old.
TEST(ReplayCacheTest, PurgesOnlyAboveFiveHundredEntriesAndOnlyHourOldOnes) {
  testkit::FakeClock clock;
  ReplayCache cache(clock);
  for (std::uint32_t i = 0; i < 500; ++i) ASSERT_FALSE(cache.check_and_record(uuid_number(i)));
  clock.advance(2h);
  // 500 entries, all old: nothing is purged, the old ids are still replays.
  EXPECT_TRUE(cache.check_and_record(uuid_number(0)));
  // 500 entries were held before this call, so no purge ran; the new id makes 501.
  EXPECT_FALSE(cache.check_and_record(uuid_number(500)));  // 501 entries now
  EXPECT_EQ(cache.size(), 501u);

  // Ids 0..499 are now two hours and 3600 s minus 1 ns old. Id 500 is 1 ns short of an hour, so
  // only the first group is old enough to purge.
  clock.advance(3600s - 1ns);  // id 500 is just short of an hour old
  EXPECT_FALSE(cache.check_and_record(uuid_number(501)));
  // The 500 two-hour-old entries went; id 500 stayed, 501 was added.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.check_and_record(uuid_number(500)));
  // Id 0 was purged, so it counts as new again.
  EXPECT_FALSE(cache.check_and_record(uuid_number(0)));
}

TEST(ReplayCacheTest, EntryExactlyAnHourOldIsPurgedAndFutureOnesStay) {
  testkit::FakeClock clock;
  ReplayCache cache(clock);
  for (std::uint32_t i = 0; i < 500; ++i) cache.check_and_record(uuid_number(i));
  // The recorded moments now lie 10 s ahead of the clock. Per the comment, their age counts as 0,
  // not negative.
  clock.advance(-10s);  // a monotonic reading behind the recorded moments: age 0
  cache.check_and_record(uuid_number(500));
  cache.check_and_record(uuid_number(501));  // 501 entries were held: purge, nothing old enough
  EXPECT_EQ(cache.size(), 502u);
  // Ids 0..499 are exactly 3600 s old, and 500 and 501 are 3610 s old, so an age of exactly one
  // hour already qualifies.
  clock.advance(10s + 3600s);  // ids 0..499 exactly an hour old, 500 an hour and 10 s
  cache.check_and_record(uuid_number(502));
  // All 502 held entries were purged, leaving only the new id 502.
  EXPECT_EQ(cache.size(), 1u);
}

TEST(AgeMinutes, TruncatesTowardZero) {
  // A TimeSpan is whole seconds plus non-negative nanoseconds, so {-120, 500'000'000} is -119.5 s.
  // It truncates to -1, not -2. Likewise {-1, 1} is just above -1 s and gives 0.
  const std::pair<support::TimeSpan, std::int64_t> cases[] = {
      {{119, 0}, 1},         {{-119, 0}, -1},  {{-120, 500'000'000}, -1},  // -119.5 s
      {{59, 999'999'999}, 0}, {{-1, 1}, 0},    {{-60, 0}, -1},
      {{3600, 1}, 60},
  };
  for (const auto& [span, minutes] : cases) EXPECT_EQ(whole_minutes(span), minutes) << span.seconds;
}

TEST(AgeMinutes, HugeMaximumIsClampedToTheLargestSpan) {
  // max_age_span turns a maximum in minutes into a span and clamps it. For example, 60 minutes
  // gives 3600 s. Any maximum too large to represent comes out as the same largest span.
  const auto largest = max_age_span(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(largest.seconds, 9'223'372'036'854'775);
  EXPECT_EQ(largest.nanos, 807'000'000u);
  EXPECT_EQ(max_age_span(153'722'867'280'912'930ULL), largest);  // just above the last whole minute
  EXPECT_EQ(max_age_span(60).seconds, 3600);
}

// A command signed with the test's key, valid for `now` below.
class Validation : public ::testing::Test {
 protected:
  // Dereferenced without a check, so the fixed text must always derive a key.
  CommandKey key = *derive_command_key("validation-key");
  const support::UtcTime now = at("2026-03-01T09:00:00Z");

  // The signature is computed last, over every other field. Changing any field afterwards makes
  // the command fail as "Invalid signature" unless it is signed again.
  AgentCommand command(std::string issued_at, std::string expires_at) {
    AgentCommand c;
    c.id = *support::parse_uuid("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    c.server_id = *support::parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    c.command_type = "health_check";
    c.payload = nlohmann::json{{"b", {1, 2.5}}, {"a", nullptr}};
    c.priority = 1;
    c.issued_at = std::move(issued_at);
    c.expires_at = std::move(expires_at);
    c.signature = *compute_signature(key, signed_message(c));
    return c;
  }

  // Reduces the result to "ok" or the error text, so each case compares a single string.
  std::string failure(const AgentCommand& c, std::uint64_t max_age, support::UtcTime when) {
    auto result = validate_command(c, key, max_age, when);
    return result ? "ok" : result.error();
  }
};

TEST_F(Validation, AgeAndExpiryRules) {
  struct Case {
    const char* name;
    const char* issued_at;
    const char* expires_at;
    std::uint64_t max_age;
    std::string expected;
  };
  // With now at 09:00Z: issued exactly max_age minutes earlier passes, so the limit is inclusive.
  // An issue time in the future is never too old. A command expiring exactly now is still
  // accepted. Expiry is not compared with issued_at. The reported minutes are truncated, so a
  // one-second-old command with max 0 reads "0 minutes" yet is refused.
  const Case cases[] = {
      {"fresh", "2026-03-01T08:59:00Z", "2026-03-01T10:00:00Z", 30, "ok"},
      {"exactly the maximum", "2026-03-01T08:00:00Z", "2026-03-01T10:00:00Z", 60, "ok"},
      {"offset counts", "2026-03-01T10:00:00+02:00", "2026-03-01T10:00:00Z", 60, "ok"},
      {"lower-case t and blank", "2026-03-01t08:30:00z", "2026-03-01 10:00:00Z", 60, "ok"},
      {"issued in the future", "2026-03-01T09:10:00Z", "2026-03-01T10:00:00Z", 0, "ok"},
      {"two hours old", "2026-03-01T07:00:00Z", "2026-03-01T10:00:00Z", 60,
       "Command too old: issued 120 minutes ago (max: 60)"},
      {"max age 0, one second old", "2026-03-01T08:59:59Z", "2026-03-01T10:00:00Z", 0,
       "Command too old: issued 0 minutes ago (max: 0)"},
      {"expired", "2026-03-01T08:59:00Z", "2026-03-01T08:59:59.999Z", 30, "Command has expired"},
      {"expires exactly now", "2026-03-01T08:59:00Z", "2026-03-01T09:00:00Z", 30, "ok"},
      {"expires before issue, after now", "2026-03-01T08:59:00Z", "2026-03-01T09:00:01Z", 30, "ok"},
      {"huge maximum", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", std::numeric_limits<std::uint64_t>::max(),
       "ok"},
      {"year 0000 to 9999", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z", 1,
       "Command too old: issued 1065659580 minutes ago (max: 1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(command(c.issued_at, c.expires_at), c.max_age, now), c.expected) << c.name;
}

TEST_F(Validation, AgeBoundaryIsExactToTheNanosecond) {
  const auto c = command("2026-03-01T08:00:00Z", "2026-03-01T10:00:00Z");
  EXPECT_EQ(failure(c, 60, now), "ok");
  // One nanosecond past the limit is refused, even though the reported whole minutes are still 60.
  EXPECT_EQ(failure(c, 60, plus_nanos(now, 1)), "Command too old: issued 60 minutes ago (max: 60)");
}

TEST_F(Validation, BadTimeStampsAreReportedFirst) {
  auto no_offset = command("2026-03-01T08:15:30", "2026-03-01T10:00:00Z");
  EXPECT_TRUE(failure(no_offset, 30, now).starts_with("Invalid issued_at timestamp: ")) << failure(no_offset, 30, now);
  // An old command with a bad expiry fails on its age: the age is checked first.
  auto old_bad_expiry = command("2026-03-01T07:00:00Z", "tomorrow");
  EXPECT_EQ(failure(old_bad_expiry, 30, now), "Command too old: issued 120 minutes ago (max: 30)");
  auto bad_expiry = command("2026-03-01T08:59:00Z", "2026-02-30T10:00:00Z");
  EXPECT_TRUE(failure(bad_expiry, 30, now).starts_with("Invalid expires_at timestamp: "));
  // A badly signed command with a bad time stamp fails on the time stamp.
  bad_expiry.signature = "00";
  EXPECT_TRUE(failure(bad_expiry, 30, now).starts_with("Invalid expires_at timestamp: "));
}

TEST_F(Validation, SignatureMustMatchExactly) {
  const auto good = command("2026-03-01T08:59:00Z", "2026-03-01T10:00:00Z");
  EXPECT_EQ(failure(good, 30, now), "ok");

  auto upper = good;
  // Upper-casing the signature makes it fail, so it is compared as exact text.
  for (auto& ch : upper.signature) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto trailing_newline = good;
  trailing_newline.signature += "\n";
  auto other_type = good;
  other_type.command_type = "restart";
  auto other_payload = good;
  other_payload.payload["a"] = 0;
  auto other_server = good;
  other_server.server_id.bytes[0] ^= 1;
  auto reformatted_time = good;
  // The signature covers the issued_at text, so the same moment written differently no longer
  // matches.
  reformatted_time.issued_at = "2026-03-01T08:59:00+00:00";  // same moment, other text
  for (const auto* bad : {&upper, &trailing_newline, &other_type, &other_payload, &other_server, &reformatted_time}) {
    EXPECT_EQ(failure(*bad, 30, now), "Invalid signature");
  }
}

TEST_F(Validation, PayloadKeyThatMakesTheSignedFormAmbiguousIsRefused) {
  // Keys are signed unescaped: this payload's canonical form is that of {"a":1,"b":2}.
  auto signed_for_plain = command("2026-03-01T08:59:00Z", "2026-03-01T10:00:00Z");
  signed_for_plain.payload = *support::parse_json(R"({"a":1,"b":2})");
  signed_for_plain.signature = *compute_signature(key, signed_message(signed_for_plain));
  auto colliding = signed_for_plain;
  colliding.payload = *support::parse_json(R"({"a\":1,\"b": 2})");
  // Two different payloads give the same signed text, so a signature alone could not tell them
  // apart. That is why validate_command refuses such keys.
  ASSERT_EQ(signed_message(colliding), signed_message(signed_for_plain));

  LogCapture capture;
  EXPECT_EQ(failure(signed_for_plain, 30, now), "ok");
  EXPECT_EQ(failure(colliding, 30, now), "Invalid signature");
  // The refusal must be logged exactly once, naming the command id and the offending key.
  EXPECT_EQ(testkit::count_containing(
                capture.take(),
                "ERROR moxtrellan_agent::commands::poller: Signature verification failed for command "
                "3f2504e0-4f89-11d3-9a0c-0305e82c3301: the payload key \"a\\\":1,\\\"b\" holds a double quote, a "
                "backslash or a control character, so its signed form is ambiguous"),
            1u);

  // Each payload signed over its own canonical form.
  const std::pair<const char*, bool> payloads[] = {
      {R"({"a\\b":1})", false},
      {R"({"x":[{"line\nbreak":1}]})", false},
      {R"({"tab\t":1})", false},
      {R"({"del\u007f":1})", false},
      {R"({"ok":{"b":"quote \" and backslash \\ in values","a/\u00e9 \u0080":[]}})", true},
  };
  // Each payload is correctly signed over its own form, yet a key holding a backslash, newline,
  // tab or DEL is still refused, at any depth. Quotes and backslashes in values, and a slash or
  // non-ASCII characters in keys, are accepted.
  for (const auto& [payload, accepted] : payloads) {
    auto c = signed_for_plain;
    c.payload = *support::parse_json(payload);
    c.signature = *compute_signature(key, signed_message(c));
    EXPECT_EQ(failure(c, 30, now), accepted ? "ok" : "Invalid signature") << payload;
  }
}

TEST(SignedMessage, MatchesPublishedVectors) {
  const auto vectors = testkit::read_vector("command-signing.json");
  for (const auto& c : vectors["cases"]) {
    // The command's signature field is filled in from the vector.
    auto with_signature = c["command"];
    with_signature["signature"] = c["signature"];
    // Passes through the real reader, so the vectors also check that the commands in the file read
    // correctly.
    auto response = read_poll_response("{\"commands\":[" + support::to_compact(with_signature) + "]}");
    ASSERT_TRUE(response) << response.error();
    const auto& command = response->commands.at(0);
    EXPECT_EQ(signed_message(command), c["signed_message"].get<std::string>());

    const auto key = *derive_command_key(c["api_key"].get<std::string>());
    const auto issued = *support::parse_rfc3339(command.issued_at);
    // Validating at the issue time makes the age zero. The signature is then the check that
    // matters, and a key derived from other text must fail it.
    EXPECT_TRUE(validate_command(command, key, 30, issued)) << c["signed_message"];
    EXPECT_EQ(validate_command(command, *derive_command_key("other key"), 30, issued).error(), "Invalid signature");
  }
}

TEST(SignedMessage, PayloadIsSignedInCanonicalForm) {
  AgentCommand c;
  c.command_type = "a:b";
  c.issued_at = "i";
  c.expires_at = "e";
  // In canonical form, keys are sorted and numbers are written again: 2.50 becomes 2.5, 1E2
  // becomes 100.0, and -0 becomes -0.0. An integer above the u64 range becomes a double, while the
  // i64 minimum stays an integer. Keys are written unescaped.
  const std::pair<const char*, const char*> payloads[] = {
      {R"({"b":[1,2.50,"x\"y"],"a":null})", R"({"a":null,"b":[1,2.5,"x\"y"]})"},
      {"1E2", "100.0"},
      {"-0", "-0.0"},
      {R"({"k":"a\\b","a\"b":"line\nbreak"})", "{\"a\"b\":\"line\nbreak\",\"k\":\"a\\\\b\"}"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
  };
  for (const auto& [payload, canonical] : payloads) {
    c.payload = *support::parse_json(payload);
    // The colon inside command_type is not escaped, so fields are joined with bare colons.
    EXPECT_EQ(signed_message(c), fmt::format("00000000-0000-0000-0000-000000000000:00000000-0000-0000-0000-000000000000:"
                                             "a:b:{}:i:e",
                                             canonical))
        << payload;
  }
}

}  // namespace
}  // namespace moxtrellan::commands
