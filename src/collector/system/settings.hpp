#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/settings.hpp"
#include "config/config.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::system {

// One extra process that the system collector reports.
struct ProcessMonitorConfig {
  std::string name;                     // reported name; the process looked for without `service`
  std::optional<std::string> service;   // unit (and process) name to check instead of `name`
  std::optional<std::string> pid_file;  // file holding the process id

  bool operator==(const ProcessMonitorConfig&) const = default;
};

struct SystemCollectorConfig {
  Filters filters;
  std::vector<ProcessMonitorConfig> monitored_processes;

  bool operator==(const SystemCollectorConfig&) const = default;
};

support::ReadResult read_value(const support::Input& in, ProcessMonitorConfig& out);
support::ReadResult read_value(const support::Input& in, SystemCollectorConfig& out);

// The collector's configuration from an entry's settings: read from them when they are
// an object with at least one key (then the top-level filters are not used at all);
// otherwise the top-level filters and no monitored processes. A value that does not fit
// is a configuration error holding the reader's message alone.
Result<SystemCollectorConfig> system_config_from_settings(const nlohmann::json& settings, const Filters& top_level);

}  // namespace moxtrellan::collector::system
