#include "config/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_toml.hpp"
#include "testkit/agent_process.hpp"

namespace moxtrellan {
namespace {

using nlohmann::json;

class ConfigFile : public ::testing::Test {
 protected:
  std::string write(std::string_view text, std::string_view name = "config.toml") {
    return dir_.write(std::string(name), std::string(text)).string();
  }
  tl::expected<Config, ConfigError> load(std::string_view text) { return load_config(write(text)); }
  // The ParseError report of a document that must fail.
  std::string report(std::string_view text) {
    auto c = load(text);
    if (c) return "<loaded>";
    EXPECT_EQ(c.error().kind(), ConfigError::Kind::ParseError);
    return c.error().message();
  }
  json settings(std::string_view text, const std::string& name) {
    auto c = load(text);
    if (!c) {
      ADD_FAILURE() << c.error().message();
      return json("<failed>");
    }
    return c->collectors.at(name).settings;
  }

  testkit::TempDir dir_;
};

constexpr std::string_view kHead = "backend_url = \"https://b.example/api/v1/metrics\"\napi_key = \"k-1\"\n";

TEST_F(ConfigFile, MinimalFileTakesEveryDefault) {
  auto c = load(kHead);
  ASSERT_TRUE(c) << c.error().message();
  Config expected;
  expected.backend_url = "https://b.example/api/v1/metrics";
  expected.api_key = "k-1";
  EXPECT_EQ(*c, expected);
  EXPECT_EQ(c->interval_seconds, 30u);
  EXPECT_EQ(c->hostname_override, "");
  EXPECT_EQ(c->filters, Filters{});
  EXPECT_EQ(c->logging, default_logging_config());
  EXPECT_TRUE(c->collectors.empty());
  EXPECT_TRUE(c->remote_actions.enabled);
  EXPECT_EQ(c->remote_actions.poll_interval_seconds, 60u);
  EXPECT_EQ(c->remote_actions.max_command_age_minutes, 30u);
  EXPECT_TRUE(c->remote_actions.allowed_commands.empty());
}

TEST_F(ConfigFile, FullFileIsRead) {
  auto c = load(std::string(kHead) + R"(
interval_seconds = 0
hostname_override = "web-1"
intervall_seconds = 99

[filters]
ignore_interfaces = ["veth*", "docker0"]
include_virtual_interfaces = true

[logging]
level = "DEBUG"
file = "/var/log/moxtrellan/agent.log"
retention_days = 0
colour = "always"

[remote_actions]
enabled = false
allowed_commands = ["restart", "health_check"]

[collectors.nginx]
required = true
settings = { status_url = "http://127.0.0.1/nginx_status" }
)");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->interval_seconds, 0u);
  EXPECT_EQ(c->hostname_override, "web-1");
  EXPECT_EQ(c->filters.ignore_interfaces, (std::vector<std::string>{"veth*", "docker0"}));
  EXPECT_TRUE(c->filters.ignore_mounts.empty());
  EXPECT_TRUE(c->filters.include_virtual_interfaces);
  EXPECT_EQ(c->logging.level, "DEBUG");
  EXPECT_EQ(c->logging.file, "/var/log/moxtrellan/agent.log");
  EXPECT_EQ(c->logging.retention_days, 0u);
  EXPECT_FALSE(c->remote_actions.enabled);
  EXPECT_EQ(c->remote_actions.poll_interval_seconds, 60u);
  EXPECT_EQ(c->remote_actions.allowed_commands, (std::vector<std::string>{"restart", "health_check"}));
  ASSERT_EQ(c->collectors.size(), 1u);
  const auto& nginx = c->collectors.at("nginx");
  EXPECT_TRUE(nginx.enabled);
  EXPECT_TRUE(nginx.required);
  EXPECT_EQ(nginx.settings, json::parse(R"({"status_url":"http://127.0.0.1/nginx_status"})"));
}

TEST_F(ConfigFile, RecordsInArrayForm) {
  auto only_level = load(std::string(kHead) + "logging = [\"debug\"]\n");
  ASSERT_TRUE(only_level) << only_level.error().message();
  EXPECT_EQ(only_level->logging, (LoggingConfig{"debug", std::nullopt, 7}));

  auto all = load(std::string(kHead) +
                  "logging = [\"debug\", \"/tmp/a.log\", 14, \"ignored\"]\n"
                  "remote_actions = [true, 5]\n"
                  "collectors.redis = [false]\n");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->logging, (LoggingConfig{"debug", "/tmp/a.log", 14}));
  EXPECT_EQ(all->remote_actions.poll_interval_seconds, 5u);
  EXPECT_EQ(all->remote_actions.max_command_age_minutes, 30u);
  EXPECT_FALSE(all->collectors.at("redis").enabled);
  EXPECT_TRUE(all->collectors.at("redis").settings.is_null());
}

TEST_F(ConfigFile, DocumentErrorsPointAtTheStart) {
  EXPECT_EQ(report("backend_url = \"http://x\"\n"),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | backend_url = \"http://\"***\"\"\n"
            "  | ^\n"
            "missing field `api_key`\n");
  EXPECT_EQ(report("# agent\ninterval_seconds = 5\n"),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | # agent\n"
            "  | ^\n"
            "missing field `backend_url`\n");
  EXPECT_EQ(report(""),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | \n"
            "  | ^\n"
            "missing field `backend_url`\n");
}

TEST_F(ConfigFile, ValueErrorsPointAtTheValue) {
  EXPECT_EQ(report(std::string(kHead) + "interval_seconds = -1\n"),
            "TOML parse error at line 3, column 20\n"
            "  |\n"
            "3 | interval_seconds = -1\n"
            "  |                    ^^\n"
            "invalid value: integer `-1`, expected u64\n");
  EXPECT_EQ(report(std::string(kHead) + "interval_seconds = \"30\"\n"),
            "TOML parse error at line 3, column 20\n"
            "  |\n"
            "3 | interval_seconds = \"30\"\n"
            "  |                    ^^^^\n"
            "invalid type: string \"30\", expected u64\n");

  // The last line of each report: the message.
  const struct {
    const char* tail;
    const char* message;
  } cases[] = {
      {"interval_seconds = 30.0", "invalid type: floating point `30.0`, expected u64"},
      {"interval_seconds = nan", "invalid type: floating point `NaN`, expected u64"},
      {"hostname_override = 5", "invalid type: integer `5`, expected a string"},
      {"filters = 5", "invalid type: integer `5`, expected struct Filters"},
      {"collectors = []", "invalid type: sequence, expected a map"},
      {"collectors.nginx = \"on\"", "invalid type: string \"on\", expected struct CollectorConfig"},
      {"[logging]\nretention_days = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"[logging]\nretention_days = -7", "invalid value: integer `-7`, expected u32"},
      {"[logging]\nfile = true", "invalid type: boolean `true`, expected a string"},
      {"[remote_actions]\nallowed_commands = [\"restart\", 5]", "invalid type: integer `5`, expected a string"},
      {"[filters]\nignore_mounts = { a = 1 }", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    const std::string r = report(std::string(kHead) + c.tail + "\n");
    EXPECT_TRUE(r.ends_with(std::string("\n") + c.message + "\n")) << c.tail << "\n" << r;
    EXPECT_TRUE(r.starts_with("TOML parse error at line ")) << r;
  }

  auto loads = load(std::string(kHead) + "[logging]\nretention_days = 4294967295\n");
  ASSERT_TRUE(loads) << loads.error().message();
  EXPECT_EQ(loads->logging.retention_days, 4294967295u);
}

TEST_F(ConfigFile, NestedValueErrorsMarkTheWholeValue) {
  EXPECT_EQ(report(std::string(kHead) + "[collectors.nginx]\nenabled = \"yes\"\n"),
            "TOML parse error at line 4, column 11\n"
            "  |\n"
            "4 | enabled = \"yes\"\n"
            "  |           ^^^^^\n"
            "invalid type: string \"yes\", expected a boolean\n");
  // Columns count characters, not bytes.
  EXPECT_EQ(report(std::string(kHead) + "logging = { level = \"é\", retention_days = 1.5 }\n"),
            "TOML parse error at line 3, column 43\n"
            "  |\n"
            "3 | logging = { level = \"é\", retention_days = 1.5 }\n"
            "  |                                           ^^^\n"
            "invalid type: floating point `1.5`, expected u32\n");
  // An element of a record given as an array.
  EXPECT_EQ(report(std::string(kHead) + "logging = [\"info\", \"/tmp/a.log\", \"14\"]\n"),
            "TOML parse error at line 3, column 34\n"
            "  |\n"
            "3 | logging = [\"info\", \"/tmp/a.log\", \"14\"]\n"
            "  |                                  ^^^^\n"
            "invalid type: string \"14\", expected u32\n");
  // A value over several lines is marked to the end of its first line, also where what the
  // line hides is shorter than the "***" written for it, and where it starts the line.
  EXPECT_EQ(report(std::string(kHead) + "interval_seconds = [\"http://u:pw@h/x\",\n  1]\n"),
            "TOML parse error at line 3, column 20\n"
            "  |\n"
            "3 | interval_seconds = [\"http://\"***\"\",\n"
            "  |                    ^^^^^^^^^^^^^^^^^\n"
            "invalid type: sequence, expected u64\n");
  EXPECT_EQ(report(std::string(kHead) + "logging = [\n[\"http://u:pw@h/x\",\n  1]]\n"),
            "TOML parse error at line 4, column 1\n"
            "  |\n"
            "4 | [\"http://\"***\"\"\"***\"\n"
            "  | ^^^^^^^^^^^^^^^^^^^^^\n"
            "invalid type: sequence, expected a string\n");
}

TEST_F(ConfigFile, SyntaxErrorsUseTheSameLayout) {
  const std::string r = report(std::string(kHead) + "interval_seconds = = 5\n");
  EXPECT_TRUE(r.starts_with("TOML parse error at line 3, column ")) << r;
  EXPECT_NE(r.find("\n  |\n3 | interval_seconds = = 5\n  |"), std::string::npos) << r;
  EXPECT_TRUE(r.ends_with("\n")) << r;

  const std::string repeated = report(std::string(kHead) + "interval_seconds = 5\ninterval_seconds = 6\n");
  EXPECT_TRUE(repeated.starts_with("TOML parse error at line 4, column ")) << repeated;

  // A table header is shown as written.
  const std::string header = report(std::string(kHead) + "[logging]\nlevel = \"debug\"\n[logging]\n");
  EXPECT_NE(header.find("\n5 | [logging]\n"), std::string::npos) << header;
}

TEST_F(ConfigFile, CollectorSettingsBecomeJson) {
  const auto c = load(std::string(kHead) + "[collectors.docker]\n");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->collectors.at("docker"), (CollectorConfig{true, false, json()}));

  EXPECT_EQ(settings(std::string(kHead) + "[collectors.docker]\n[collectors.docker.settings]\n", "docker"),
            json::object());

  const json redis = settings(std::string(kHead) + "[collectors.redis]\nsettings = { port = 6380, host = \"10.0.0.5\" }\n",
                              "redis");
  EXPECT_EQ(redis.dump(), R"({"host":"10.0.0.5","port":6380})");

  EXPECT_EQ(settings(std::string(kHead) +
                         "[[collectors.system.settings.monitored_processes]]\nname = \"nginx\"\n"
                         "[[collectors.system.settings.monitored_processes]]\nname = \"php-fpm\"\nservice = \"php8.2-fpm\"\n",
                     "system"),
            json::parse(R"({"monitored_processes":[{"name":"nginx"},{"name":"php-fpm","service":"php8.2-fpm"}]})"));

  const json values = settings(std::string(kHead) + R"([collectors.x.settings]
ratio = nan
big = inf
small = -inf
half = 0.5
neg = -12
flag = false
list = [1, "two", [3.0]]
day = 1979-05-27
at = 07:32:00.500
local = 1979-05-27 07:32:00
utc = 1979-05-27T07:32:00Z
zero = 1979-05-27T07:32:00+00:00
east = 1979-05-27T00:32:00.999999-07:30
)",
                               "x");
  EXPECT_EQ(values, json::parse(R"({
    "ratio": null, "big": null, "small": null, "half": 0.5, "neg": -12, "flag": false,
    "list": [1, "two", [3.0]],
    "day": {"$__toml_private_datetime": "1979-05-27"},
    "at": {"$__toml_private_datetime": "07:32:00.5"},
    "local": {"$__toml_private_datetime": "1979-05-27T07:32:00"},
    "utc": {"$__toml_private_datetime": "1979-05-27T07:32:00Z"},
    "zero": {"$__toml_private_datetime": "1979-05-27T07:32:00+00:00"},
    "east": {"$__toml_private_datetime": "1979-05-27T00:32:00.999999-07:30"}
  })"));
  EXPECT_TRUE(values["neg"].is_number_integer());
  EXPECT_TRUE(values["list"][2][0].is_number_float());
}

TEST_F(ConfigFile, UnreadableFiles) {
  const std::string fifo = (dir_.path() / "fifo.toml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {(dir_.path() / "absent.toml").string(), "No such file or directory (os error 2)"},
      {dir_.path().string(), "Is a directory (os error 21)"},
      {write("backend_url = \"\xff\xfe\"\napi_key = \"k\"\n", "latin.toml"), "stream did not contain valid UTF-8"},
      {write(std::string(17 * 1024 * 1024, '#'), "huge.toml"), "File too large (os error 27)"},
      {"/dev/zero", "File too large (os error 27)"},
      {fifo, "Invalid argument (os error 22)"},  // never waits for a writer
  };
  for (const auto& c : cases) {
    auto r = load_config(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::ReadError);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(ConfigFile, SecretsNeverShowInReports) {
  // A wrong type: neither the message nor the line shows the value.
  EXPECT_EQ(report("backend_url = \"u\"\napi_key = 123456789\n"),
            "TOML parse error at line 2, column 11\n"
            "  |\n"
            "2 | api_key = \"***\"\n"
            "  |           ^^^^^\n"
            "invalid type: integer, expected a string\n");
  // A document error shown on a line that holds the key.
  EXPECT_EQ(report("api_key = \"sk-live-1234\"\n"),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | api_key = \"***\"\n"
            "  | ^\n"
            "missing field `backend_url`\n");
  EXPECT_EQ(report("\xef\xbb\xbf" "api_key = \"sk-live-1234\"\n"), report("api_key = \"sk-live-1234\"\n"));
  // Syntax errors on the secret's own line; the parser's description may quote the value.
  for (const char* line : {"api_key = \"sk-live-1234", "api_key = sk-live-1234", "api_key \"sk-live-1234\"",
                           "\"api_key\" = 'sk-live-1234' x", "password = 0x1234567GG",
                           "api_token = 12345678901234567890123", "settings = { api_key = 1e5sk-live }"}) {
    const std::string r = report(std::string("backend_url = \"u\"\n") + line + "\n");
    for (const char* secret : {"sk-live", "1234", "G"}) {
      EXPECT_EQ(r.find(secret), std::string::npos) << r;
    }
    EXPECT_NE(r.find("***"), std::string::npos) << r;
  }
  // A secret inside collector settings hides the rest of its line: an error after it is
  // marked on the hidden part, and the parser's description does not quote the text there.
  EXPECT_EQ(report(std::string(kHead) + "collectors.proxmox.settings = { password = \"hunter2-long\", port = }\n"),
            "TOML parse error at line 3, column 67\n"
            "  |\n"
            "3 | collectors.proxmox.settings = { password = \"***\"\n"
            "  |                                            ^^^^^\n"
            "Error while parsing key-value pair: the text here is not shown (it may be secret)\n");
  // A URL's password before the error on the same line: the marks move with the changed line.
  EXPECT_EQ(report("backend_url = \"https://agent:hunter2-long@b.example/x\" x\n"),
            "TOML parse error at line 1, column 56\n"
            "  |\n"
            "1 | backend_url = \"https://\"***\"\" x\n"
            "  |" + std::string(31, ' ') + "^\n"
            "Error while parsing key-value pair: expected a comment or whitespace, saw 'x'\n");
  // A line that assigns a secret is hidden whatever the parser takes it for: here the
  // inside of another key's multi-line string, where the parser stops at a bad escape, or
  // a line that the scan cannot follow.
  for (const char* line : {"api_key = \"sk-live-1234\"", "password = 'sk-live-1234' # note",
                           "db.\"api_token\" = \"sk-live-1234\"", "t = { a = 1, password = \"sk-live-1234\" }",
                           "x = 1 api_key = \"sk-live-1234\""}) {
    const std::string r = report(std::string("backend_url = \"u\"\nnote = \"\"\"\n") + line + " \\q\n\"\"\"\n");
    EXPECT_EQ(r.find("sk-live"), std::string::npos) << r;
    EXPECT_TRUE(r.starts_with("TOML parse error at line 3, ")) << r;
    EXPECT_NE(r.find("= \"***\"\n"), std::string::npos) << r;
  }
  const std::string too_deep = report(std::string(kHead) + "x = { a = " + std::string(200, '[') +
                                      std::string(200, ']') + ", password = \"sk-live-1234\" }\n");
  EXPECT_EQ(too_deep.find("sk-live"), std::string::npos) << too_deep;
  // A reader's message about a value that the quoted lines hide names its type, not its text:
  // a secret line under a table that wants a record, a secret line inside another key's
  // string, a URL password in a value of the wrong type.
  for (const char* doc : {"[collectors]\npassword = \"sk-live-1234\"\n",
                          "interval_seconds = \"\"\"\napi_key = \"sk-live-1234\"\n\"\"\"\n",
                          "interval_seconds = \"http://u:sk-live-1234@h/\"\n"}) {
    const std::string r = report(std::string(kHead) + doc);
    EXPECT_EQ(r.find("sk-live"), std::string::npos) << r;
    EXPECT_NE(r.find("invalid type: string, expected "), std::string::npos) << r;
  }
  // Elsewhere the message still quotes the value.
  EXPECT_NE(report(std::string(kHead) + "interval_seconds = \"30\"\n").find("invalid type: string \"30\", expected u64"),
            std::string::npos);
  // Keys that only resemble a secret key show their values.
  const std::string lookalike =
      report("backend_url = \"u\"\nnote = \"\"\"\nmy_password = \"shown\"\npasswords = \"shown too\" \\q\n\"\"\"\n");
  EXPECT_NE(lookalike.find("4 | passwords = \"shown too\" \"***\"\n"), std::string::npos) << lookalike;

  // A secret in a multi-line string: every line of the value is hidden.
  const std::string multi = report(std::string(kHead) + "[collectors.p.settings]\napi_token = \"\"\"\nabc-secret\n\"\"\" x\n");
  EXPECT_EQ(multi.find("abc-secret"), std::string::npos) << multi;
  // A secret line that the parser reads as the inside of an unclosed multi-line string,
  // quoted because the error is found at the end of the file.
  for (const char* line : {"api_key = \"sk-live-1234\"", "password = 'sk-live-1234'", "  x.api_token=sk-live-1234"}) {
    const std::string unclosed = report(std::string(kHead) + "note = \"\"\"\nopen\n" + line);
    EXPECT_EQ(unclosed.find("sk-live"), std::string::npos) << unclosed;
    EXPECT_NE(unclosed.find("\"***\""), std::string::npos) << unclosed;
  }
}

// A quoted line shows its values only when, read alone, it assigns a key that is not a
// secret, and never the password of a URL. Each document here is read by the parser
// otherwise than its author meant, and its report quotes the line that holds the secret.
TEST_F(ConfigFile, QuotedLinesReadAloneDecideWhatIsHidden) {
  const struct {
    std::string doc;
    std::size_t line;
    const char* shown;  // the quoted line, as shown
  } cases[] = {
      // A secret's multi-line string left open ends where the next secret's begins.
      {"backend_url = \"u\"\napi_key = \"\"\"\npassword = \"\"\"TopSecretKey123\"\"\"\n", 3, "\"***\""},
      // Another key's open multi-line string ends on the secret's line, whose value then
      // reads as a key, or as text after a table header.
      {"backend_url = \"u\"\nnote = \"\"\"\napi_key = \"\"\"\nTopSecretKey123\n\"\"\"\n", 4, "\"***\""},
      {"backend_url = \"u\"\nnote = \"\"\"\napi_key = \"\"\"\n[logging] \"TopSecretKey123\"\n\"\"\"\n", 4,
       "[logging] \"***\""},
      // A multi-line string that is never closed runs to the end of the file, where the
      // parser reports the error: every line it covers is hidden, whatever it reads as alone.
      {"backend_url = \"u\"\nnote = '''\npassword = \"\"\"\nuser=admin;pass=TopSecret\"\"\"", 4, "\"***\""},
      {"backend_url = \"u\"\nnote = \"\"\"\npassword = '''\nuser=admin;pass=TopSecret'''", 4, "\"***\""},
      // Secret keys spelled with escapes.
      {"backend_url = \"u\"\n\"pass\\u0077ord\" = \"TopSecretKey123\n", 2, "\"pass\\u0077ord\" = \"***\""},
      {"backend_url = \"u\"\n\"api\\x5fkey\" = \"TopSecretKey123\"\n", 2, "\"api\"***\"\" = \"***\""},
      {std::string(kHead) + "x = { db.\"api\\U0000005Ftoken\" = 'TopSecretKey123', port = }\n", 3,
       "x = { db.\"api\\U0000005Ftoken\" = \"***\""},
      // A quote inside a secret's value ends its string early.
      {"backend_url = \"u\"\npassword = 'it's-TopSecretKey123'\n", 2, "password = \"***\""},
      // An unquoted or ill-separated secret value: TOML would end it at the separator or
      // comment, its writer did not.
      {"backend_url = \"u\"\npassword = Pa,TopSecret\n", 2, "password = \"***\""},
      {"backend_url = \"u\"\npassword = Pa#TopSecret\n", 2, "password = \"***\""},
      {"backend_url = \"u\"\napi_key = sk-1234}TopSecret\n", 2, "api_key = \"***\""},
      {"backend_url = \"u\"\napi_key = \"k-123\", \"TopSecret\"\n", 2, "api_key = \"***\""},
      // A file that ends right after a backslash inside a secret's string, with no line break.
      {"backend_url = \"u\"\napi_key = \"TopSecret\\", 2, "api_key = \"***\""},
      {"backend_url = \"u\"\npassword = [ \"a\", \"TopSecret\\", 2, "password = \"***\""},
      // Continuation lines of a secret's multi-line value, which read alone as assignments.
      {std::string(kHead) + "[collectors.p.settings]\npassword = \"\"\"\nuser = Top\\qSecret\n\"\"\"\n", 5, "\"***\""},
      {"backend_url = \"u\"\npassword = [\n  x = \"TopSecret\",\n]\n", 3, "\"***\""},
      // A string whose text holds a URL shows none of it past the URL's scheme and slashes, on
      // every line it touches: in a string with text after it or left open, in collector
      // settings, with a quote of either kind, a backtick or an angle bracket in its password.
      {"backend_url = \"http://user:TopSecret@host/x\" junk\napi_key = \"k\"\n", 1, "backend_url = \"http://\"***\"\" junk"},
      {"backend_url = \"http://user:TopSecret@host/x junk\napi_key = \"k\"\n", 1, "backend_url = \"http://\"***\""},
      {"backend_url = \"http://user:Top Secret@host/x\" junk\napi_key = \"k\"\n", 1,
       "backend_url = \"http://\"***\"\" junk"},
      {std::string(kHead) + "[collectors.nginx.settings]\nstatus_url = \"http://u:TopSecret@127.0.0.1/nginx_status\" junk\n",
       4, "status_url = \"http://\"***\"\" junk"},
      {"backend_url = \"u\"\nbackend_url = \"http://monitor:Pa'ss-TopSecret@127.0.0.1:9/x\"\n", 2,
       "backend_url = \"http://\"***\"\""},
      {"backend_url = \"u\"\nbackend_url = 'http://monitor:Pa\"ss-TopSecret@127.0.0.1:9/x'\n", 2,
       "backend_url = 'http://\"***\"'"},
      {"backend_url = \"u\"\nbackend_url = \"http://monitor:Pa`s<s>-TopSecret@127.0.0.1:9/x\"\n", 2,
       "backend_url = \"http://\"***\"\""},
      // A password that a quote cuts short as TOML reads it: all up to the line's last "@" goes.
      {"backend_url = \"u\"\nbackend_url = 'http://monitor:Pa'ss-TopSecret@127.0.0.1:9/x'\n", 2,
       "backend_url = 'http://\"***\"@127.0.0.1:9/x'"},
      {"backend_url = \"u\"\nbackend_url = 'http://us'er:TopSecret9@127.0.0.1:9/api/v1/metrics'\n", 2,
       "backend_url = 'http://\"***\"@127.0.0.1:9/api/v1/metrics'"},
      // What a string says, however it is written: its separators or scheme as escapes (the
      // line shows no ":/" then), in an array, in a multi-line string, or over lines joined
      // by a line-ending backslash. The string's first escape is where hiding starts when the
      // scheme is written with escapes.
      {"api_key = \"k\"\nbackend_url = \"http://user:SEKRIT9Q\\u0040127.0.0.1/x\" junk\n", 2,
       "backend_url = \"http://\"***\"\" junk"},
      {"api_key = \"k\"\nbackend_url = \"http\\u003a//monitor:SEKRIT9Q@127.0.0.1:9/x\" junk\n", 2,
       "backend_url = \"http\"***\"\" junk"},
      {"api_key = \"k\"\nbackend_url = \"http:\\u002f/monitor:SEKRIT9Q@127.0.0.1:9/x\" junk\n", 2,
       "backend_url = \"http:\"***\"\" junk"},
      {"api_key = \"k\"\nbackend_url = \"http\\U0000003A//monitor:SEKRIT9Q@127.0.0.1:9/x\" junk\n", 2,
       "backend_url = \"http\"***\"\" junk"},
      {"api_key = \"k\"\nbackend_url = [\"http\\u003a//monitor:SEKRIT9Q@127.0.0.1:9/x\" junk]\n", 2,
       "backend_url = [\"http\"***\"\" junk]"},
      {"api_key = \"k\"\nbackend_url = \"\"\"http\\u003a//monitor:SEKRIT9Q@127.0.0.1:9/x\"\"\" junk\n", 2,
       "backend_url = \"\"\"http\"***\"\"\"\" junk"},
      {"backend_url = \"u\"\nx = \"\"\"http://user:SEKRIT9Q\\q\n@h.example/x\"\"\"\n", 2, "x = \"\"\"http://\"***\""},
      // A line that continues a string is part of it, whatever it reads as alone: here an
      // assignment, indented or not, or a base64 password with "=" padding.
      {"api_key = \"k\"\nbackend_url = \"\"\"http://monitor:Top\\\nSEKRIT9Q=9@127.0.0.1:9/x\"\"\" x\n", 3,
       "\"***\"\"\"\" x"},
      {"api_key = \"k\"\nbackend_url = \"\"\"http://monitor:Top\\\n    SEKRIT9Q=9@127.0.0.1:9/x\"\"\" x\n", 3,
       "\"***\"\"\"\" x"},
      {"api_key = \"k\"\nbackend_url = \"\"\"http://monitor:Top\\\nU0VLUklUOVE==@127.0.0.1:9/x\"\"\" x\n", 3,
       "\"***\"\"\"\" x"},
      {"backend_url = \"u\"\nbackend_url = \"\"\"http://monitor:SEKRIT9Q\\\n@127.0.0.1:9/api/v1/metrics\"\"\"\n", 2,
       "backend_url = \"\"\"http://\"***\""},
      // A multi-line string opened in a key's place, which the parser reads to the end of the
      // file.
      {"api_key = \"k\"\n\"\"\"http://monitor:Top\\\nSEKRIT9Q=1@127.0.0.1:9/", 3, "\"***\""},
      // Neither holds for a URL in a comment (whose quote opens no string): it shows as before.
      {"backend_url = \"u\" junk # it's at https://docs.example.com/x\n", 1,
       "backend_url = \"u\" junk # it's at https://docs.example.com/x"},
      {"backend_url = \"u\"\nx = \"C:\\\\temp\" junk 'http://user:TopSecret@host/x'\n", 2,
       "x = \"C:\\\\temp\" junk 'http://\"***\"'"},
  };
  for (const auto& c : cases) {
    auto r = load(c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::ParseError) << c.doc;
    const std::string& message = r.error().message();
    for (const char* secret : {"TopSecret", "SEKRIT9Q"}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
      EXPECT_EQ(r.error().debug().find(secret), std::string::npos) << r.error().debug();
    }
    EXPECT_TRUE(message.starts_with(fmt::format("TOML parse error at line {}, column ", c.line))) << message;
    EXPECT_NE(message.find(fmt::format("\n{} | {}\n", c.line, c.shown)), std::string::npos) << message;
  }
}

// Every character of `text` as a "\UXXXXXXXX" escape.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) out += fmt::format("\\U{:08X}", static_cast<unsigned char>(c));
  return out;
}

// The parser's own description of a redefinition quotes the key as the document writes it
// (toml++ even repeats its first characters there, and cuts a long description short, its
// closing quote with it): the quote is judged as a string is, so nothing of it shows past
// a URL's scheme, or past its first escape.
TEST_F(ConfigFile, ParserMessagesHideUrlPasswordsInKeys) {
  const std::string padding(60, 'a');
  const std::string long_key = escaped("http://u:TopSecret@h/" + padding);
  const struct {
    std::string doc;
    std::size_t line;
    const char* message;  // how the last line of the report starts
  } cases[] = {
      {"\"http://u:TopSecret@h/x\" = 1\n\"http://u:TopSecret@h/x\" = 2\n", 2,
       "Error while parsing key-value pair: cannot redefine existing integer '"},
      {"\"http://monitor:TopSecret\\u0040127.0.0.1:9/\" = 0\n\"http://monitor:TopSecret\\u0040127.0.0.1:9/\" = 1\n", 2,
       "Error while parsing key-value pair: cannot redefine existing integer '"},
      {"\"http\\u003a//u:TopSecret@h/x\" = 1\n\"http\\u003a//u:TopSecret@h/x\" = 2\n", 2,
       "Error while parsing key-value pair: cannot redefine existing integer '"},
      {"[\"http://u:TopSecret@h/x\"]\n[\"http://u:TopSecret@h/x\"]\n", 2,
       "Error while parsing table header: cannot redefine existing table '"},
      {"t = { a = 1 }\n[t.\"http://u:TopSecret@h/x\".b]\n", 2, "Error while parsing table header: cannot insert 't."},
      // Cut short, with no closing quote, and with a quote of its own before the cut.
      {"\"" + long_key + "\" = 1\n\"" + long_key + "\" = 2\n", 2,
       "Error while parsing key-value pair: cannot redefine existing integer '"},
      {"\"x'" + long_key + "\" = 1\n\"x'" + long_key + "\" = 2\n", 2,
       "Error while parsing key-value pair: cannot redefine existing integer '"},
  };
  for (const auto& c : cases) {
    auto r = load(std::string(kHead) + c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::ParseError) << c.doc;
    const std::string& message = r.error().message();
    for (const std::string& secret : {std::string("TopSecret"), escaped("Top")}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
      EXPECT_EQ(r.error().debug().find(secret), std::string::npos) << r.error().debug();
    }
    EXPECT_TRUE(message.starts_with(fmt::format("TOML parse error at line {}, column ", c.line + 2))) << message;
    const std::string last = message.substr(message.rfind('\n', message.size() - 2) + 1);
    EXPECT_TRUE(last.starts_with(c.message)) << message;
    EXPECT_NE(last.find("***"), std::string::npos) << message;
  }
}

// The scan reads nothing past the text, also when the text ends right after a backslash
// in a string. The text lies in a buffer of exactly its size, so that a read past it is
// a heap overflow under AddressSanitizer; the secret value, and the string's part that
// cannot be read, end with the text.
TEST(ConfigScan, TextEndingInABackslashIsReadToItsEndOnly) {
  for (const std::string_view doc : {"api_key = \"\\", "password = [ \"a\", \"\\", "x = \"\"\"a\\"}) {
    const std::vector<char> bytes(doc.begin(), doc.end());
    const auto scan = config_toml::scan_document({bytes.data(), bytes.size()}, 128);
    ASSERT_FALSE(scan.always_hidden.empty()) << doc;
    for (const auto& span : scan.always_hidden) EXPECT_EQ(span.end, doc.size()) << doc;
  }
}

TEST_F(ConfigFile, DeepNestingIsRefusedWithoutACrash) {
  const std::string arrays = std::string(kHead) + "x = " + std::string(10000, '[') + std::string(10000, ']') + "\n";
  const std::string tables = std::string(kHead) + "x = " + [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "{a=";
    return s;
  }();
  std::string dotted = std::string(kHead) + "a";
  for (int i = 0; i < 200000; ++i) dotted += ".a";
  dotted += " = 1\n";
  std::string header = std::string(kHead) + "[a";
  for (int i = 0; i < 200000; ++i) header += ".a";
  header += "]\n";
  for (const std::string* doc : {&arrays, &tables, static_cast<const std::string*>(&dotted), static_cast<const std::string*>(&header)}) {
    const std::string r = report(*doc);
    EXPECT_TRUE(r.starts_with("TOML parse error at line 3, column ")) << r.substr(0, 200);
    EXPECT_TRUE(r.ends_with("nesting deeper than 128 levels\n")) << r.substr(0, 200);
  }

  // Moderate depth is fine, whatever builds it.
  std::string moderate = std::string(kHead) + "[collectors.x.settings.a.b]\nc.d = [[[{ e.f = [1] }]]]\n";
  auto c = load(moderate);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->collectors.at("x").settings["a"]["b"]["c"]["d"][0][0][0]["e"]["f"][0], 1);
}

TEST(ConfigError, DisplayAndDebugForms) {
  const auto read = ConfigError::read_error("No such file or directory (os error 2)");
  EXPECT_EQ(read.display(), "Failed to read config file: No such file or directory (os error 2)");
  EXPECT_EQ(read.debug(), "ReadError(\"No such file or directory (os error 2)\")");
  const auto parse = ConfigError::parse_error("TOML parse error at line 1, column 1\n  |\nmissing field `api_key`\n");
  EXPECT_EQ(parse.display(), "Failed to parse config file: TOML parse error at line 1, column 1\n  |\nmissing field `api_key`\n");
  EXPECT_EQ(parse.debug(), R"(ParseError("TOML parse error at line 1, column 1\n  |\nmissing field `api_key`\n"))");
}

TEST(ConfigDefaults, HelpersReturnTheDocumentedValues) {
  EXPECT_EQ(default_log_level(), "info");
  EXPECT_EQ(default_logging_config(), (LoggingConfig{"info", std::nullopt, 7}));
  const auto collectors = default_collectors();
  ASSERT_EQ(collectors.size(), 1u);
  EXPECT_EQ(collectors.at("system"), (CollectorConfig{true, false, json::object()}));
  EXPECT_TRUE(collectors.at("system").settings.is_object());
}

}  // namespace
}  // namespace moxtrellan
