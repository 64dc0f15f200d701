#include "collector/system/settings.hpp"

#include "collector/traits.hpp"

namespace moxtrellan::collector::system {

using support::Input;
using support::ReadResult;
using support::RecordReader;

ReadResult read_value(const Input& in, ProcessMonitorConfig& out) {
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

tl::expected<SystemCollectorConfig, std::string> system_config_from_settings(const nlohmann::json& settings,
                                                                            const Filters& top_level) {
  if (!has_settings(settings)) return SystemCollectorConfig{top_level, {}};
  auto config = support::read_record<SystemCollectorConfig>(settings);
  if (!config) return tl::unexpected(std::move(config.error().message));
  return std::move(*config);
}

}  // namespace moxtrellan::collector::system
