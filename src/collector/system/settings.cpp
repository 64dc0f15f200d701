/*
 * Reads the system collector's settings into ProcessMonitorConfig and SystemCollectorConfig
 * through chained RecordReader calls, where each call names a key and its target field. The
 * collector configuration is built from an entry's settings; under the empty-settings policy it
 * falls back to the top-level filters with no monitored processes.
 */
#include "collector/system/settings.hpp"

namespace moxtrellan::collector::system {

using support::Input;
using support::ReadResult;
using support::RecordReader;

ReadResult read_value(const Input& in, ProcessMonitorConfig& out) {
  // A record without "name" fails, while "service" and "pid_file" may be left out and stay
  // nothing.
  return RecordReader(in, "ProcessMonitorConfig")
      .required("name", out.name)
      .optional("service", out.service)
      .optional("pid_file", out.pid_file)
      .finish();
}

ReadResult read_value(const Input& in, SystemCollectorConfig& out) {
  return RecordReader(in, "SystemCollectorConfig")
      .field("filters", out.filters)
      .field("monitored_processes", out.monitored_processes)
      .finish();
}

Result<SystemCollectorConfig> system_config_from_settings(const nlohmann::json& settings, const Filters& top_level) {
  // The last argument is the value used when the policy's empty case applies; otherwise every
  // field comes from the settings.
  return read_settings<SystemCollectorConfig>(settings, {}, SettingsPolicy::defaults_when_empty(),
                                              SystemCollectorConfig{top_level, {}});
}

}  // namespace moxtrellan::collector::system
