#pragma once
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/system/host_root.hpp"
#include "collector/system/services.hpp"
#include "collector/system/settings.hpp"

namespace moxtrellan::collector::system {

// One row of the "processes" list.
struct ProcessStatus {
  std::string name;
  bool running = false;
  std::optional<std::string> check_method;
  std::optional<std::uint32_t> pid;

  bool operator==(const ProcessStatus&) const = default;
};

// {"check_method", "name", "pid", "running"}; absent values leave their keys out.
nlohmann::json to_json(const ProcessStatus& status);

// One line of "systemctl list-units": the unit name without ".service" and whether its
// active state is "active".
struct UnitListing {
  std::string name;
  bool active = false;

  bool operator==(const UnitListing&) const = default;
};

// Nothing for a line with fewer than three fields. A leading status mark ("●" or "*",
// printed for failed or missing units) is not part of the listing's columns.
std::optional<UnitListing> parse_systemctl_unit_line(std::string_view line);

// The rows of the detected services (nginx, mysql, postgresql, redis, docker, crowdsec,
// then php_fpm) and of the monitored processes, each name reported once. Every check that
// reaches the process table uses `processes`; every systemctl run takes `stop`.
std::vector<ProcessStatus> collect_process_statuses(const DetectedServices& detected,
                                                    const std::vector<ProcessMonitorConfig>& monitored,
                                                    const HostRoot& root, ProcessTable& processes,
                                                    const std::stop_token& stop = {});

}  // namespace moxtrellan::collector::system
