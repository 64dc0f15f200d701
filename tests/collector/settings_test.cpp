// The one reader of a collector entry's settings, with a small record of its own.
#include "collector/settings.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace moxtrellan::collector {
namespace {

using nlohmann::json;

// A small record with its own defaults, used to test read_settings apart from any real collector.
struct Sample {
  std::string host = kDefaultHost;
  std::uint64_t count = 3;
  std::optional<std::string> password;

  bool operator==(const Sample&) const = default;
};

// Fields are read by name from objects; the always_read cases show arrays are read by position in
// field order, so ["db", 1, null] gives host "db", count 1 and no password.
support::ReadResult read_value(const support::Input& in, Sample& out) {
  return support::RecordReader(in, "Sample")
      .field("host", out.host)
      .field("count", out.count)
      .optional("password", out.password)
      .finish();
}

// Null, an empty object and every non-object value count as settings not given.
const json kNotGiven[] = {json(nullptr), json::object(), json::array({"db", 1}), json("text"), json(5), json(true)};

TEST(ReadSettings, SettingsNotGivenFollowThePolicy) {
  const Sample elsewhere{"10.0.0.1", 9, std::nullopt};
  for (const auto& settings : kNotGiven) {
    SCOPED_TRACE(settings.dump());
    // With defaults_when_empty, the record's own defaults are used, or the fallback when one is
    // passed; required returns its own message unchanged, with no label added.
    EXPECT_EQ(read_settings<Sample>(settings, "Sample", SettingsPolicy::defaults_when_empty()), Sample{});
    EXPECT_EQ(read_settings<Sample>(settings, "Sample", SettingsPolicy::defaults_when_empty(), elsewhere), elsewhere);
    EXPECT_EQ(read_settings<Sample>(settings, "Sample", SettingsPolicy::required("Sample requires configuration")),
              tl::unexpected(CollectorError::config("Sample requires configuration")));
  }

  // Read all the same: what the reader says of the value, under the label.
  const struct {
    json settings;
    std::optional<Sample> read;
    const char* message;
  } always[] = {
      {json(nullptr), std::nullopt, "Invalid Sample config: invalid type: null, expected struct Sample"},
      {json("text"), std::nullopt, "Invalid Sample config: invalid type: string \"text\", expected struct Sample"},
      {json::object(), Sample{}, ""},
      {json::array({"db", 1, nullptr}), Sample{"db", 1, std::nullopt}, ""},
  };
  for (const auto& c : always) {
    SCOPED_TRACE(c.settings.dump());
    // always_read hands even null and strings to the reader, so their errors carry the label while
    // an empty object still reads as defaults.
    const auto read = read_settings<Sample>(c.settings, "Sample", SettingsPolicy::always_read());
    if (c.read) {
      EXPECT_EQ(read, *c.read) << (read ? "" : read.error().message());
    } else {
      EXPECT_EQ(read, tl::unexpected(CollectorError::config(c.message)));
    }
  }
}

TEST(ReadSettings, GivenSettingsAreReadFromTheRecordsOwnDefaults) {
  const Sample elsewhere{"10.0.0.1", 9, std::nullopt};
  for (const auto policy : {SettingsPolicy::defaults_when_empty(), SettingsPolicy::required("refused"),
                            SettingsPolicy::always_read()}) {
    EXPECT_EQ(read_settings<Sample>(json{{"count", 7}, {"unknown", 1}}, "Sample", policy, elsewhere),
              (Sample{"127.0.0.1", 7, std::nullopt}));
    // A string where a number is expected fails under every policy; it is never converted.
    EXPECT_EQ(read_settings<Sample>(json{{"count", "7"}}, "Sample", policy, elsewhere),
              tl::unexpected(CollectorError::config("Invalid Sample config: invalid type: string \"7\", expected u64")));
  }
}

TEST(ReadSettings, TheLabelNamesTheKindAndSecretsStayOut) {
  const json bad = {{"count", -1}};
  EXPECT_EQ(read_settings<Sample>(bad, "PHP-FPM", SettingsPolicy::defaults_when_empty()).error(),
            CollectorError::config("Invalid PHP-FPM config: invalid value: integer `-1`, expected u64"));
  // Without a label the reader's message stands alone.
  EXPECT_EQ(read_settings<Sample>(bad, {}, SettingsPolicy::defaults_when_empty()).error(),
            CollectorError::config("invalid value: integer `-1`, expected u64"));

  // A wrong-typed password must keep its value out of the message, the same rule the Redis
  // settings test checks.
  const auto secret = read_settings<Sample>(json{{"password", 271828}}, "Sample", SettingsPolicy::always_read());
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().kind(), CollectorError::Kind::Config);
  EXPECT_EQ(secret.error().message().find("271828"), std::string::npos) << secret.error().message();
}

// Sample's host default comes from kDefaultHost, so the fallback test above also relies on this
// value.
TEST(SettingsDefaults, ServicesAreLookedForOnTheLoopbackAddress) { EXPECT_STREQ(kDefaultHost, "127.0.0.1"); }

}  // namespace
}  // namespace moxtrellan::collector
