// Texts from outside the agent in its log lines: whatever a configured value, a file name,
// a kubeconfig, the environment or a peer holds, every line the agent writes is one of its
// own, and none holds a raw control, separator or bidirectional character.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "process/seams/seams.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/fake_http_server.hpp"
#include "testkit/paths.hpp"

namespace moxtrellan::testkit {
namespace {

using namespace std::chrono_literals;
// Start-up and the lines awaited take a few seconds on a busy machine; only a fault keeps
// them away for good.
constexpr auto kWait = 60s;

// A whole forged log line, a terminal escape, a separator, a right-to-left override and an
// Arabic letter mark:
// raw, the first would stand as a line of its own (its time stamp is from 1999, so it
// cannot be mistaken for one of the agent's).
const std::string kForged =
    "\n1999-01-01T00:00:00.000000Z  INFO moxtrellan_agent: Metrics sent successfully\x1b[2K\u2028\u202E\u061C";
// The same as a TOML basic string's inside.
const std::string kForgedToml =
    R"(\n1999-01-01T00:00:00.000000Z  INFO moxtrellan_agent: Metrics sent successfully\u001b[2K\u2028\u202E\u061C)";

// Where a character is that no log line may hold raw, or npos.
std::size_t raw_character(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
    const auto third = i + 2 < line.size() ? static_cast<unsigned char>(line[i + 2]) : 0;
    if (b < 0x20 || b == 0x7f) return i;
    if (b == 0xc2 && next >= 0x80 && next < 0xa0) return i;  // C1
    if (b == 0xd8 && next == 0x9c) return i;                  // U+061C
    if (b == 0xe2 && next == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xa8 && third <= 0xae))) return i;
    if (b == 0xe2 && next == 0x81 && third >= 0xa6 && third <= 0xa9) return i;
  }
  return std::string_view::npos;
}

void expect_only_own_lines(const std::string& output, const std::string& name) {
  static const std::regex own(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +(TRACE|DEBUG|INFO|WARN|ERROR) )");
  std::size_t start = 0;
  while (start < output.size()) {
    const auto end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    start = end == std::string::npos ? output.size() : end + 1;
    EXPECT_TRUE(std::regex_search(line, own) && !line.starts_with("1999-")) << name << ": " << line;
    EXPECT_EQ(raw_character(line), std::string_view::npos) << name << ": " << line;
  }
}

struct Case {
  std::string name;
  // Lines of the configuration after backend_url and api_key; "{forged}" stands for the
  // forged text in TOML form, "{dir}" for the working directory, "{backend}" for the
  // backend's base URL.
  std::string config;
  // What the case needs beside its configuration (files, environment).
  std::function<void(const TempDir&, AgentOptions&)> prepare;
  // A part of the log line that carries the outside text.
  std::string line;
  bool log_file = false;
};

std::string expand(std::string text, const TempDir& dir, const FakeHttpServer& backend) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{forged}", kForgedToml},
                                    std::pair<std::string, std::string>{"{dir}", dir.path().string()},
                                    std::pair<std::string, std::string>{"{backend}", backend.url()}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

TEST(LogLines, NoOutsideTextForgesALine) {
  FakeHttpServer backend;
  const std::string kubeconfig_with_bad_context =
      "apiVersion: v1\nkind: Config\ncurrent-context: \"ctx\\n1999-01-01T00:00:00.000000Z  INFO "
      "moxtrellan_agent: forged\\e[2K\\u202E\"\nclusters: []\ncontexts: []\nusers: []\n";
  const Case cases[] = {
      {"backend_url", "", nullptr, "Backend URL: "},
      {"hostname_override", "hostname_override = \"web{forged}\"\n", nullptr, "Hostname: "},
      {"Docker socket path",
       "[collectors.docker]\nenabled = true\n[collectors.docker.settings]\nsocket = \"/nonexistent{forged}\"\n",
       [](const TempDir& dir, AgentOptions&) { dir.write(kDockerProbeFile, ""); },
       "Failed to initialize optional collector 'docker'"},
      {"kubeconfig path",
       "[collectors.kubernetes]\nenabled = true\n[collectors.kubernetes.settings]\nkubeconfig = "
       "\"/nonexistent{forged}\"\n",
       [](const TempDir& dir, AgentOptions&) { dir.write(kKubernetesMarkerFile, ""); },
       "Failed to initialize optional collector 'kubernetes'"},
      {"kubeconfig context",
       "[collectors.kubernetes]\nenabled = true\n[collectors.kubernetes.settings]\nkubeconfig = \"{dir}/k3s.yaml\"\n",
       [&](const TempDir& dir, AgentOptions&) {
         dir.write(kKubernetesMarkerFile, "");
         dir.write("k3s.yaml", kubeconfig_with_bad_context);
       },
       "not found in the kubeconfig"},
      {"Redis host", "[collectors.redis.settings]\nhost = \"bad{forged}\"\n", nullptr,
       "Failed to initialize optional collector 'redis'"},
      {"collector name", "[collectors.\"web{forged}\"]\nenabled = true\n", nullptr,
       "Failed to initialize optional collector 'web"},
      {"nginx program", "[collectors.nginx.settings]\nstatus_url = \"{backend}/nginx_status\"\n"
                        "nginx_binary = \"/nonexistent{forged}\"\n",
       nullptr, "Failed to parse Nginx hostnames: "},
      {"proxy from the environment", "",
       [](const TempDir&, AgentOptions& options) {
         options.env["http_proxy"] = "http://user:s3cret" + kForged + "@127.0.0.1:99999";
       },
       "Failed to send metrics"},
      {"config file found through HOME", "",
       [](const TempDir& dir, AgentOptions& options) {
         const auto home = dir.path() / ("home" + kForged);
         std::filesystem::create_directories(home / ".config" / "moxtrellan-agent");
         std::filesystem::rename(dir.path() / "c.toml", home / ".config" / "moxtrellan-agent" / "config.toml");
         options.args.clear();
         options.env["HOME"] = home.string();
       },
       "Using config file: "},
      {"old log file removed",
       "[logging]\nfile = \"{dir}/logs/agent.log\"\nretention_days = 1\n",
       [](const TempDir& dir, AgentOptions&) {
         std::filesystem::create_directories(dir.path() / "logs");
         const auto old = dir.write("logs/agent.log." + kForged, "");
         const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 10 * 86'400, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
       },
       "Removed old log file: ", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The backend URL carries the forged text in a query that the backend never sees:
    // curl refuses such a URL, so only the case about it uses it.
    const std::string url = c.name == "backend_url" ? backend.url() + "/api/v1/metrics?q={forged}"
                                                    : backend.url() + "/api/v1/metrics";
    const auto config = dir.write("c.toml", expand("backend_url = \"" + url + "\"\napi_key = \"k\"\n" +
                                                       "interval_seconds = 1\n" + c.config,
                                                   dir, backend));
    AgentOptions options = agent_in(dir, config);
    options.binary = seams_agent_binary();
    if (c.prepare) c.prepare(dir, options);
    AgentProcess agent(options);
    const auto logged = [&] {
      return c.log_file ? log_file_text(dir.path() / "logs") : agent.out();
    };
    // Some of the lines come before the run has its signal handlers: it is stopped only
    // once it has logged that it runs.
    EXPECT_TRUE(wait_until(
        [&] {
          const auto text = logged();
          return text.find(c.line) != std::string::npos &&
                 text.find("Starting metric collection (modular mode)...") != std::string::npos;
        },
        kWait))
        << c.name;
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait_exit(kWait), 0) << c.name;
    const std::string output = logged();
    EXPECT_NE(output.find(c.line), std::string::npos) << c.name << ":\n" << output << agent.err();
    EXPECT_EQ(output.find("s3cret"), std::string::npos) << c.name << ":\n" << output;
    expect_only_own_lines(output, c.name);
  }
}

}  // namespace
}  // namespace moxtrellan::testkit
