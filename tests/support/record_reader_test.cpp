#include "support/record_reader.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace readtest {

using moxtrellan::support::Input;
using moxtrellan::support::ReadResult;
using moxtrellan::support::RecordReader;

struct Process {
  std::string name;
  std::optional<std::string> service;
  std::optional<std::string> pid_file;
};

ReadResult read_value(const Input& in, Process& p) {
  return RecordReader(in, "Process")
      .required("name", p.name)
      .optional("service", p.service)
      .optional("pid_file", p.pid_file)
      .finish();
}

struct Settings {
  std::vector<std::string> ignore;
  bool include = false;
  std::uint64_t interval = 30;
};

ReadResult read_value(const Input& in, Settings& s) {
  return RecordReader(in, "Settings").field("ignore", s.ignore).field("include", s.include).field("interval", s.interval).finish();
}

struct Service {
  std::string url;
  std::string api_key;
  std::optional<std::string> password;
  std::uint16_t port = 8006;
  Settings settings;
  std::vector<Process> processes;
  nlohmann::json extra;
};

ReadResult read_value(const Input& in, Service& s) {
  return RecordReader(in, "Service")
      .required("url", s.url)
      .required("api_key", s.api_key)
      .field("password", s.password)
      .field("port", s.port)
      .field("settings", s.settings)
      .field("processes", s.processes)
      .field("extra", s.extra)
      .finish();
}

}  // namespace readtest

namespace moxtrellan::support {
namespace {

using nlohmann::json;
using readtest::Process;
using readtest::Service;
using readtest::Settings;

template <typename T>
std::string error_of(const json& value, ReadOptions options = {}) {
  auto r = read_record<T>(value, options);
  return r ? std::string("<read>") : r.error().message;
}

TEST(RecordReader, ObjectFormTakesKnownKeysAndKeepsDefaults) {
  auto s = read_record<Settings>(json::parse(R"({"ignore":["lo","docker*"],"Include":true,"other":{"x":1}})"));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->ignore, (std::vector<std::string>{"lo", "docker*"}));
  EXPECT_FALSE(s->include);  // keys are case-sensitive; unknown ones are ignored
  EXPECT_EQ(s->interval, 30u);
}

TEST(RecordReader, ArrayFormFollowsFieldOrder) {
  auto s = read_record<Settings>(json::parse(R"([["eth*"], true])"));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->ignore, std::vector<std::string>{"eth*"});
  EXPECT_TRUE(s->include);
  EXPECT_EQ(s->interval, 30u);

  EXPECT_EQ(error_of<Settings>(json::parse(R"([[], false, 5, 1])")),
            "invalid length 4, expected fewer elements in array");
  ReadOptions lenient;
  lenient.ignore_extra_elements = true;
  auto extra = read_record<Settings>(json::parse(R"([[], false, 5, 1])"), lenient);
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->interval, 5u);
}

TEST(RecordReader, ArrayFormNeedsEveryFieldWithoutDefault) {
  EXPECT_EQ(error_of<Process>(json::array()), "invalid length 0, expected struct Process with 3 elements");
  // An optional value may be left out of an object, not out of the array form.
  EXPECT_EQ(error_of<Process>(json::parse(R"(["nginx"])")),
            "invalid length 1, expected struct Process with 3 elements");
  auto p = read_record<Process>(json::parse(R"(["nginx", null, "/run/nginx.pid"])"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "nginx");
  EXPECT_FALSE(p->service);
  EXPECT_EQ(p->pid_file, "/run/nginx.pid");
}

TEST(RecordReader, RecordFromOtherValues) {
  EXPECT_EQ(error_of<Settings>(json()), "invalid type: null, expected struct Settings");
  EXPECT_EQ(error_of<Settings>(json(5)), "invalid type: integer `5`, expected struct Settings");
  EXPECT_EQ(error_of<Settings>(json("x")), "invalid type: string \"x\", expected struct Settings");
}

TEST(RecordReader, OptionalFieldsAndMissingFields) {
  auto p = read_record<Process>(json::parse(R"({"name":"php-fpm","service":null})"));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->service);
  EXPECT_FALSE(p->pid_file);
  EXPECT_EQ(error_of<Process>(json::parse(R"({"service":"x"})")), "missing field `name`");
  EXPECT_EQ(error_of<Process>(json::parse(R"({"name":"x","service":5})")),
            "invalid type: integer `5`, expected a string");
  // The first required key in field order is named.
  EXPECT_EQ(error_of<Service>(json::object()), "missing field `url`");
  // A wrong value is reported before a missing key.
  EXPECT_EQ(error_of<Service>(json::parse(R"({"url":"u","port":"x"})")),
            "invalid type: string \"x\", expected u16");
}

struct ScalarCase {
  const char* type;
  const char* value;
  const char* message;
};

template <typename T>
std::string scalar_error(const json& value) {
  T out{};
  ReadOptions options;
  auto r = read_value(Input(value, options), out);
  return r ? std::string("<read>") : r.error().message;
}

std::string scalar_error(std::string_view type, const json& v) {
  if (type == "u64") return scalar_error<std::uint64_t>(v);
  if (type == "u32") return scalar_error<std::uint32_t>(v);
  if (type == "u16") return scalar_error<std::uint16_t>(v);
  if (type == "i32") return scalar_error<std::int32_t>(v);
  if (type == "i64") return scalar_error<std::int64_t>(v);
  if (type == "f64") return scalar_error<double>(v);
  if (type == "bool") return scalar_error<bool>(v);
  if (type == "string") return scalar_error<std::string>(v);
  if (type == "list") return scalar_error<std::vector<std::string>>(v);
  if (type == "map") return scalar_error<std::map<std::string, bool>>(v);
  if (type == "opt_u64") return scalar_error<std::optional<std::uint64_t>>(v);
  return "unknown type";
}

TEST(RecordReader, ValueMessages) {
  const ScalarCase cases[] = {
      {"u64", R"("30")", "invalid type: string \"30\", expected u64"},
      {"u64", "30.0", "invalid type: floating point `30.0`, expected u64"},
      {"u64", "0.5", "invalid type: floating point `0.5`, expected u64"},
      {"u64", "1e20", "invalid type: floating point `100000000000000000000.0`, expected u64"},
      {"u64", "-1", "invalid value: integer `-1`, expected u64"},
      {"u64", "true", "invalid type: boolean `true`, expected u64"},
      {"u64", "null", "invalid type: null, expected u64"},
      {"u64", "18446744073709551615", "<read>"},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32", "4294967295", "<read>"},
      {"u16", "65536", "invalid value: integer `65536`, expected u16"},
      {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"i32", "-2147483648", "<read>"},
      {"i32", "1.5", "invalid type: floating point `1.5`, expected i32"},
      {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"f64", "3", "<read>"},
      {"f64", R"("3")", "invalid type: string \"3\", expected f64"},
      {"bool", R"({"a":1})", "invalid type: map, expected a boolean"},
      {"bool", "1", "invalid type: integer `1`, expected a boolean"},
      {"string", "[1]", "invalid type: sequence, expected a string"},
      {"string", "30", "invalid type: integer `30`, expected a string"},
      {"string", R"("a\"b\n")", "<read>"},
      {"list", R"("lo")", "invalid type: string \"lo\", expected a sequence"},
      {"list", R"(["lo", 5])", "invalid type: integer `5`, expected a string"},
      {"map", "[]", "invalid type: sequence, expected a map"},
      {"opt_u64", "null", "<read>"},
      {"opt_u64", "-3", "invalid value: integer `-3`, expected u64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scalar_error(c.type, json::parse(c.value)), c.message) << c.type << " from " << c.value;
  }
  EXPECT_EQ(scalar_error("u64", json("a\"b\n")), R"(invalid type: string "a\"b\n", expected u64)");
  EXPECT_EQ(scalar_error("u64", json(-0.0)), "invalid type: floating point `-0.0`, expected u64");
}

TEST(RecordReader, PathLeadsToTheOffendingValue) {
  auto r = read_record<Service>(json::parse(
      R"({"url":"u","api_key":"k","processes":[{"name":"a"},{"name":"b","pid_file":7}]})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: integer `7`, expected a string");
  EXPECT_EQ(r.error().path, (std::vector<std::string>{"processes", "1", "pid_file"}));
  EXPECT_EQ(r.error().path_text(), "processes.1.pid_file");

  auto in_array = read_record<Service>(json::parse(R"({"url":"u","api_key":"k","settings":[[], 1]})"));
  ASSERT_FALSE(in_array);
  EXPECT_EQ(in_array.error().path, (std::vector<std::string>{"settings", "1"}));

  auto missing = read_record<Service>(json::parse(R"({"url":"u","api_key":"k","processes":[{}]})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `name`");
  EXPECT_EQ(missing.error().path, (std::vector<std::string>{"processes", "0"}));
}

TEST(RecordReader, SecretFieldsNeverShowTheirValue) {
  const struct {
    const char* doc;
    const char* message;
  } cases[] = {
      {R"({"url":"u","api_key":12345})", "invalid type: integer, expected a string"},
      {R"({"url":"u","api_key":["s3cret"]})", "invalid type: sequence, expected a string"},
      {R"({"url":"u","api_key":"k","password":true})", "invalid type: boolean, expected a string"},
      {R"(["u", 987654])", "invalid type: integer, expected a string"},
      // Other fields keep the value in their messages.
      {R"({"url":5,"api_key":"k"})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Service>(json::parse(c.doc)), c.message) << c.doc;
  }
}

TEST(RecordReader, JsonFieldsTakeAnyValueWithFiniteNumbers) {
  json doc = json::parse(R"({"url":"u","api_key":"k","extra":{"b":[1,2.5,null],"a":"x"}})");
  doc["extra"]["b"].push_back(std::numeric_limits<double>::quiet_NaN());
  doc["extra"]["c"] = std::numeric_limits<double>::infinity();
  auto s = read_record<Service>(doc);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->extra, json::parse(R"({"a":"x","b":[1,2.5,null,null],"c":null})"));

  auto absent = read_record<Service>(json::parse(R"({"url":"u","api_key":"k"})"));
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->extra.is_null());
  EXPECT_EQ(absent->port, 8006);
}

TEST(RecordReader, MapsKeepEveryEntry) {
  auto m = read_record<std::map<std::string, Settings>>(
      json::parse(R"({"b":{"include":true},"a":[["x"]],"c":{}})"));
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_EQ(m->size(), 3u);
  EXPECT_TRUE(m->at("b").include);
  EXPECT_EQ(m->at("a").ignore, std::vector<std::string>{"x"});
  auto bad = read_record<std::map<std::string, Settings>>(json::parse(R"({"a":{},"z":{"interval":-1}})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(bad.error().path, (std::vector<std::string>{"z", "interval"}));
}

}  // namespace
}  // namespace moxtrellan::support
