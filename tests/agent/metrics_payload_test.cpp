// The metrics document and the demo report, byte for byte.
#include <gtest/gtest.h>

#include "agent/metrics_payload.hpp"
#include "agent/run_demo.hpp"

namespace moxtrellan {
namespace {

using Clock = std::chrono::system_clock;

AgentInfo sample_info() {
  collector::system::DetectedServices services;
  services.nginx = true;
  services.k3s = true;
  // The quote in the host name checks JSON escaping. Only nginx and k3s are set, so every other
  // service shows up as false in detected_services.
  return AgentInfo{"web\"01", "0.1.131", "Debian GNU/Linux", "6.1.0-18-amd64", services};
}

TEST(MetricsPayload, FieldsInDeclarationOrderCompact) {
  const AgentInfo info = sample_info();
  // The 250 extra milliseconds appear as ".250" in the timestamp. A whole second is written with
  // no fraction at all, as the next test expects.
  const auto at = Clock::time_point(std::chrono::seconds(1'772'352'930)) + std::chrono::milliseconds(250);
  MetricsPayload payload{info, at, nlohmann::json::parse(R"({"b":[1,2.5,-0.0],"a":"x/\u0001"})"), {}};
  payload.plugins["nginx"] = nlohmann::json{{"active", 3}};
  payload.plugins["zz"] = nlohmann::json::object();
  EXPECT_EQ(payload.to_json(),
            R"({"agent":{"hostname":"web\"01","agent_version":"0.1.131","os_name":"Debian GNU/Linux",)"
            R"("kernel_version":"6.1.0-18-amd64","detected_services":{"nginx":true,"mysql":false,)"
            R"("postgresql":false,"redis":false,"docker":false,"php_fpm":false,"bacula":false,)"
            R"("proxmox":false,"kopia":false,"crowdsec":false,"k3s":true}},)"
            R"("timestamp":"2026-03-01T08:15:30.250Z","system":{"a":"x/\u0001","b":[1,2.5,-0.0]},)"
            R"("plugins":{"nginx":{"active":3},"zz":{}}})");
}

TEST(MetricsPayload, NoSystemAndNoPluginsAndNoServices) {
  AgentInfo info = sample_info();
  // Without detected services the agent object leaves that key out. A null system value is written
  // as null, while empty plugins are left out entirely.
  info.detected_services.reset();
  MetricsPayload payload{info, Clock::time_point(std::chrono::seconds(1'772'352'930)), nullptr, {}};
  EXPECT_EQ(payload.to_json(),
            R"({"agent":{"hostname":"web\"01","agent_version":"0.1.131","os_name":"Debian GNU/Linux",)"
            R"("kernel_version":"6.1.0-18-amd64"},"timestamp":"2026-03-01T08:15:30Z","system":null})");
}

TEST(DemoReport, HeaderRulesAndIndentedValues) {
  const AgentInfo info = sample_info();
  std::map<std::string, nlohmann::json> values;
  values["system"] = nlohmann::json::parse(R"({"load":{"one":0.5},"disks":[],"n":100.0})");
  const auto lines = demo_report_lines(info, values);
  std::string report;
  for (const auto& line : lines) report += line;
  EXPECT_EQ(report, "\n" + std::string(60, '=') +
                        "\nHostname: web\"01 | Agent: v0.1.131\nOS: Debian GNU/Linux | Kernel: 6.1.0-18-amd64\n" +
                        std::string(60, '-') +
                        "\n\n[system]\n{\n  \"disks\": [],\n  \"load\": {\n    \"one\": 0.5\n  },\n  \"n\": 100.0\n}\n");
}

TEST(DemoReport, AHostNameCannotStartALineOfItsOwn) {
  AgentInfo info = sample_info();
  info.hostname = "web\n1999-01-01T00:00:00.000000Z  INFO moxtrellan_agent: forged\u202E";
  // Element 2 of the report lines is the Hostname line, after the leading blank line and the rule
  // of equals signs.
  EXPECT_EQ(demo_report_lines(info, {})[2],
            "Hostname: web\\n1999-01-01T00:00:00.000000Z  INFO moxtrellan_agent: forged\\u{202e} | Agent: v0.1.131\n");
}

}  // namespace
}  // namespace moxtrellan
