// Reading PHP-FPM's JSON status page and the collector's settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/phpfpm/settings.hpp"
#include "collector/phpfpm/status_page.hpp"
#include "support/json_text.hpp"

namespace moxtrellan::collector::phpfpm {
namespace {

// A page as PHP-FPM writes it, with one member replaced (or removed with "").
std::string page_with(const std::string& key = {}, const std::string& value = {}) {
  // The fourteen members in the order PHP-FPM writes them, with its space-separated keys; each
  // value is raw JSON text.
  std::vector<std::pair<std::string, std::string>> members = {
      {"pool", "\"www\""},           {"process manager", "\"dynamic\""}, {"start time", "1700000000"},
      {"start since", "3600"},       {"accepted conn", "12"},            {"listen queue", "0"},
      {"max listen queue", "1"},     {"listen queue len", "511"},        {"idle processes", "2"},
      {"active processes", "1"},     {"total processes", "3"},           {"max active processes", "2"},
      {"max children reached", "0"}, {"slow requests", "0"},
  };
  std::string text = "{";
  for (const auto& [k, v] : members) {
    std::string shown = v;
    if (k == key) {
      // An empty value removes the member from the page instead of replacing it.
      if (value.empty()) continue;
      shown = value;
    }
    // text.size() > 1 means a member is already written, so commas go only between members, even
    // when the first one is removed.
    if (text.size() > 1) text += ",";
    text += "\"" + k + "\":" + shown;
  }
  return text + "}";
}

TEST(PhpFpmStatusPage, ReadsEveryValueIntoSortedMetrics) {
  const auto status = parse_status_page(page_with());
  ASSERT_TRUE(status) << status.error();
  // metrics_value renames each key with underscores and sorts the keys, as this compact dump
  // shows.
  EXPECT_EQ(support::to_compact(metrics_value(*status)),
            R"({"accepted_conn":12,"active_processes":1,"idle_processes":2,"listen_queue":0,)"
            R"("listen_queue_len":511,"max_active_processes":2,"max_children_reached":0,"max_listen_queue":1,)"
            R"("pool":"www","process_manager":"dynamic","slow_requests":0,"start_since":3600,)"
            R"("start_time":1700000000,"total_processes":3})");
}

TEST(PhpFpmStatusPage, AcceptedForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"extra keys of any type are dropped",
       page_with().insert(1, R"("processes":[{"pid":1}],"extra":null,"Pool":1,)")},
      {"negative integer passes", page_with("accepted conn", "-5")},
      {"array of the fourteen values",
       R"(["www","static",1,2,3,4,5,6,7,8,9,10,11,12])"},
      {"white space around", "\n " + page_with() + " \n"},
      {"unknown key given twice", page_with().insert(1, R"("extra":1,"extra":2,)")},
      {"status key twice in a nested object", page_with().insert(1, R"("x":{"pool":1,"pool":2},)")},
  };
  for (const auto& [name, body] : cases) {
    const auto status = parse_status_page(body);
    EXPECT_TRUE(status) << name << ": " << (status ? "" : status.error());
  }
  EXPECT_EQ(parse_status_page(page_with("accepted conn", "-5"))->accepted_conn, -5);
  EXPECT_EQ(parse_status_page(R"(["www","static",1,2,3,4,5,6,7,8,9,10,11,12])")->slow_requests, 12);
}

TEST(PhpFpmStatusPage, RefusedForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing slow requests", page_with("slow requests", "")},
      {"fraction", page_with("accepted conn", "1.5")},
      {"string of digits", page_with("accepted conn", "\"12\"")},
      {"null", page_with("idle processes", "null")},
      {"beyond i64", page_with("start time", "9223372036854775808")},
      {"pool not a string", page_with("pool", "1")},
      {"key given twice", page_with().insert(1, R"("slow requests":1,)")},
      {"key with other case", page_with("slow requests", "").insert(1, R"("Slow Requests":1,)")},
      {"thirteen values", R"(["www","static",1,2,3,4,5,6,7,8,9,10,11])"},
      {"fifteen values", R"(["www","static",1,2,3,4,5,6,7,8,9,10,11,12,13])"},
      {"trailing text", page_with() + " x"},
      {"not JSON", "pool: www"},
      {"empty", ""},
  };
  for (const auto& [name, body] : cases) EXPECT_FALSE(parse_status_page(body)) << name;
}

TEST(PhpFpmStatusPage, FirstRepeatedStatusKeyIsNamed) {
  const auto status = parse_status_page(page_with().insert(1, R"("extra":0,"extra":0,"slow requests":1,)"));
  ASSERT_FALSE(status);
  // The repeated unknown key before it is ignored; the error names the first repeated status key.
  EXPECT_EQ(status.error(), "duplicate field `slow requests`");
}

TEST(PhpFpmSettings, DefaultsPartialObjectsAndBadValues) {
  // Null, an empty object, a string and a number all give the default config rather than an error.
  for (const auto& settings : {nlohmann::json(), nlohmann::json::object(), nlohmann::json("text"),
                               nlohmann::json(5)}) {
    EXPECT_EQ(phpfpm_config_from_settings(settings), PhpFpmConfig{}) << settings;
  }
  EXPECT_EQ(PhpFpmConfig{}.status_url, "http://127.0.0.1/status?json");
  EXPECT_EQ(PhpFpmConfig{}.timeout_seconds, 5u);

  // A zero timeout passes here; it fails only when the collector makes a request. Unknown keys are
  // ignored.
  auto only_timeout = phpfpm_config_from_settings({{"timeout_seconds", 0}, {"other", "x"}});
  ASSERT_TRUE(only_timeout) << only_timeout.error().message();
  EXPECT_EQ(only_timeout->timeout_seconds, 0u);
  EXPECT_EQ(only_timeout->status_url, "http://127.0.0.1/status?json");
  // Each setting falls back to its default on its own, so giving only one key keeps the default of
  // the other.
  auto only_url = phpfpm_config_from_settings({{"status_url", "http://10.1.1.1/fpm?json"}});
  ASSERT_TRUE(only_url) << only_url.error().message();
  EXPECT_EQ(only_url->status_url, "http://10.1.1.1/fpm?json");
  EXPECT_EQ(only_url->timeout_seconds, 5u);

  // A value of the wrong type or range fails the whole config with a Config error that names the
  // value and the expected type.
  const std::vector<std::pair<nlohmann::json, std::string>> bad = {
      {{{"timeout_seconds", -1}}, "Invalid PHP-FPM config: invalid value: integer `-1`, expected u64"},
      {{{"timeout_seconds", 1.5}}, "Invalid PHP-FPM config: invalid type: floating point `1.5`, expected u64"},
      {{{"timeout_seconds", "5"}}, "Invalid PHP-FPM config: invalid type: string \"5\", expected u64"},
      {{{"status_url", false}}, "Invalid PHP-FPM config: invalid type: boolean `false`, expected a string"},
  };
  for (const auto& [settings, message] : bad) {
    const auto config = phpfpm_config_from_settings(settings);
    ASSERT_FALSE(config) << settings;
    EXPECT_EQ(config.error(), CollectorError::config(message));
  }
}

}  // namespace
}  // namespace moxtrellan::collector::phpfpm
