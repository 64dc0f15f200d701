/*
 * Writes the metrics payload as JSON by hand, with members in a fixed order: agent, timestamp,
 * system, then plugins when any exist. Every member helper ends with a comma, and each object's
 * closing brace overwrites or follows the removal of the last one.
 */
#include "agent/metrics_payload.hpp"

#include "support/json_text.hpp"
#include "support/rfc3339.hpp"

namespace moxtrellan {

namespace {

void append_key(std::string& out, std::string_view key) {
  support::append_json_string(out, key);
  out.push_back(':');
}

void append_string_member(std::string& out, std::string_view key, std::string_view value) {
  append_key(out, key);
  support::append_json_string(out, value);
  out.push_back(',');
}

void append_services(std::string& out, const DetectedServices& services) {
  out.push_back('{');
  for (const auto& [name, present] : services.flags()) {
    append_key(out, name);
    out += present ? "true," : "false,";
  }
  // The closing brace takes the place of the comma after the last flag.
  out.back() = '}';
}

}  // namespace

std::string MetricsPayload::to_json() const {
  std::string out;
  // Only capacity, so that typical payloads avoid growing the string.
  out.reserve(4096);
  out += "{\"agent\":{";
  append_string_member(out, "hostname", agent.hostname);
  append_string_member(out, "agent_version", agent.agent_version);
  append_string_member(out, "os_name", agent.os_name);
  append_string_member(out, "kernel_version", agent.kernel_version);
  if (agent.detected_services) {
    append_key(out, "detected_services");
    append_services(out, *agent.detected_services);
  } else {
    out.pop_back();  // the comma after kernel_version
  }
  out += "},";
  append_key(out, "timestamp");
  support::append_json_string(out, support::format_metrics_timestamp(timestamp));
  out.push_back(',');
  append_key(out, "system");
  support::append_compact(out, system);
  // The plugins key is left out entirely when empty, which keeps the brace at 861 from overwriting
  // the opening one.
  if (!plugins.empty()) {
    out.push_back(',');
    append_key(out, "plugins");
    out.push_back('{');
    for (const auto& [name, value] : plugins) {
      append_key(out, name);
      support::append_compact(out, value);
      out.push_back(',');
    }
    out.back() = '}';
  }
  out.push_back('}');
  return out;
}

}  // namespace moxtrellan
