// The stub_status page and server_name directives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/nginx/server_names.hpp"
#include "collector/nginx/stub_status.hpp"

namespace moxtrellan::collector::nginx {
namespace {

// expected lists the counters in the order active, accepts, handled, requests, reading, writing,
// waiting; the first case shows this as 2, 16, 15, 31, 0, 1, 1.
struct PageCase {
  std::string name;
  std::string page;
  StubStatus expected;
};

TEST(StubStatus, ReadsTheCounters) {
  // Carriage returns and a trailing empty fifth line are tolerated. On the third line, words are
  // skipped as long as three numbers remain, so "5 total 6 7" reads as 5, 6, 7. On the fourth line
  // the labels are not checked: "r 0 w 0 x 0" parses. An unreadable count there becomes zero, and
  // fewer than three counts make all three zero. The largest u64 is accepted.
  const std::vector<PageCase> cases = {
      {"standard page",
       "Active connections: 2 \nserver accepts handled requests\n 16 15 31 \nReading: 0 Writing: 1 Waiting: 1 \n",
       {2, 16, 15, 31, 0, 1, 1}},
      {"fifth empty line ignored", "Active connections: 1\nx\n1 2 3\nReading: 4 Writing: 5 Waiting: 6\n\n",
       {1, 1, 2, 3, 4, 5, 6}},
      {"CRLF line ends", "Active connections: 7\r\nx\r\n8 9 10\r\nReading: 1 Writing: 2 Waiting: 3\r\n",
       {7, 8, 9, 10, 1, 2, 3}},
      {"stray word among the numbers", "Active connections: 1\nx\n 5 total 6 7\nReading: 0 Writing: 0 Waiting: 0",
       {1, 5, 6, 7, 0, 0, 0}},
      {"short fourth line gives zeros", "Active connections: 1\nx\n1 2 3\nReading: 4 Writing: 5\n",
       {1, 1, 2, 3, 0, 0, 0}},
      {"unreadable count is zero", "Active connections: 1\nx\n1 2 3\nReading: x Writing: -1 Waiting: 9\n",
       {1, 1, 2, 3, 0, 0, 9}},
      {"largest u64", "Active connections: 18446744073709551615\nx\n1 2 3\nr 0 w 0 x 0\n",
       {18446744073709551615ULL, 1, 2, 3, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_stub_status(c.page);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.name;
  }
}

TEST(StubStatus, RefusesMalformedPages) {
  // The empty page counts as 0 lines. The first line needs the "Active connections:" label and a
  // value that fits u64, so -1 and 2^64 fail. "1 two 3" leaves only two numbers and fails.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Active connections: 1\nx\n1 2 3\n", "Invalid stub_status format: expected 4 lines, got 3"},
      {"", "Invalid stub_status format: expected 4 lines, got 0"},
      {"Active: 1\nx\n1 2 3\nr 0 w 0 x 0\n", "Failed to parse active connections"},
      {"Active connections: many\nx\n1 2 3\nr 0 w 0 x 0\n", "Failed to parse active connections"},
      {"Active connections: -1\nx\n1 2 3\nr 0 w 0 x 0\n", "Failed to parse active connections"},
      {"Active connections: 18446744073709551616\nx\n1 2 3\nr 0 w 0 x 0\n", "Failed to parse active connections"},
      {"Active connections: 1\nx\n1 two 3\nr 0 w 0 x 0\n", "Failed to parse accepts/handled/requests line"},
  };
  for (const auto& [page, message] : cases) {
    const auto parsed = parse_stub_status(page);
    ASSERT_FALSE(parsed) << page;
    EXPECT_EQ(parsed.error(), message) << page;
  }
}

TEST(ServerNames, KeepsOnlyPublicNamesLowerCasedAndSorted) {
  const std::string config = R"(
server {
    listen 80;
    server_name Example.COM www.example.com localhost _ *.example.org $host 192.168.1.10 api.internal;
}
server {
    server_name example.com "quoted.example.net" 'single.example.net';
    # server_name commented.example.com;
}
server {
  server_name
      multi.example.com
      line.example.com;
}
)";
  // Quotes of either kind are stripped, and a commented line adds nothing. A directive can span
  // lines up to its semicolon. example.com appears in two blocks but is listed once.
  EXPECT_EQ(extract_server_names(config),
            (std::vector<std::string>{"example.com", "line.example.com", "multi.example.com",
                                      "quoted.example.net", "single.example.net", "www.example.com"}));
}

TEST(ServerNames, DirectiveMustStartItsLine) {
  // Only the first directive of a line counts; the second follows other text.
  EXPECT_EQ(extract_server_names("server_name a.example.com; server_name b.example.com;\n"),
            std::vector<std::string>{"a.example.com"});
  // server_names_hash_bucket_size starts with server_name but is a different directive, so it adds
  // nothing. Leading spaces and tabs before a directive are allowed.
  EXPECT_EQ(extract_server_names("  \tserver_name x.example.com;\nserver_names_hash_bucket_size 64;"),
            std::vector<std::string>{"x.example.com"});
  // Without a terminating semicolon, nothing is taken.
  EXPECT_TRUE(extract_server_names("server_name no-semicolon.example.com").empty());
}

TEST(ServerNames, DropRules) {
  // Kept names have at least two labels and a non-numeric last label. Each label is 1 to 63 bytes,
  // has no underscore and does not start or end with a hyphen. Wildcards, variables, addresses and
  // local-only suffixes are dropped. 253 bytes is 63+1+63+1+63+1+61; one more byte drops the name.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"example.com", true},
      {"sub.example.co.uk", true},
      {"bücher.de", true},            // letters of any script
      {"xn--bcher-kva.de", true},
      {"", false},
      {"_", false},
      {"$hostname", false},
      {"*.example.com", false},
      {"example.*", false},
      {"LOCALHOST", false},
      {"localhost.localdomain", false},
      {"app.localhost", false},
      {"printer.local", false},
      {"db.internal", false},
      {"x.invalid", false},
      {"site.test", false},
      {"www.example", false},
      {"10.0.0.1", false},
      {"8.8.8.8", false},             // an IPv4 address
      {"[2001:db8::1]", false},       // an IPv6 address in brackets
      {"::1", false},
      {"172.20.example.com", false},  // "172.2" prefix
      {"10.example.com", false},
      {"1.2.3.4.5", false},           // numeric last label
      {"example.123", false},
      {"single", false},              // one label
      {"example..com", false},
      {"example.com.", false},        // empty last label
      {"-bad.example.com", false},
      {"bad-.example.com", false},
      {"under_score.example.com", false},
      {std::string(64, 'a') + ".com", false},
      {std::string(63, 'a') + ".com", true},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
       true},  // 253 bytes
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'),
       false},  // 254 bytes
  };
  for (const auto& [name, kept] : cases) EXPECT_EQ(is_public_server_name(name), kept) << name;
}

TEST(ServerNames, NonAsciiNamesAreLowerCasedByUnicodeRules) {
  // BÜCHER.de and Bücher.DE both lower-case to bücher.de and collapse into one entry.
  EXPECT_EQ(extract_server_names("server_name BÜCHER.de Bücher.DE;"), std::vector<std::string>{"bücher.de"});
}

}  // namespace
}  // namespace moxtrellan::collector::nginx
