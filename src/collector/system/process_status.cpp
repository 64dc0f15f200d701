/*
 * Builds the list of process rows: one for each detected service in table order, then php_fpm,
 * then each monitored process whose name is not already reported. Fixed services are found by
 * matching process names in the shared ProcessTable. php_fpm is asked of systemctl first and falls
 * back to the table. Monitored processes may also use a pid file.
 */
#include "collector/system/process_status.hpp"

#include <array>
#include <set>

#include "support/process.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::system {

namespace {

struct ServiceRow {
  std::string_view key;
  // Pointer to the DetectedServices member that says whether this service was detected.
  bool DetectedServices::*flag;
  std::vector<std::string> candidates;
};

const std::array<ServiceRow, 6>& service_table() {
  // Built once on first use; the row order fixes the order of the output rows.
  static const std::array<ServiceRow, 6> rows = {{
      {"nginx", &DetectedServices::nginx, {"nginx"}},
      {"mysql", &DetectedServices::mysql, {"mysql", "mariadb", "mysqld"}},
      {"postgresql", &DetectedServices::postgresql, {"postgresql", "postgres"}},
      {"redis", &DetectedServices::redis, {"redis-server", "redis"}},
      {"docker", &DetectedServices::docker, {"docker"}},
      {"crowdsec", &DetectedServices::crowdsec, {"crowdsec"}},
  }};
  return rows;
}

ProcessStatus status_of(std::string name, ProcessCheck check) {
  return ProcessStatus{std::move(name), check.running, std::move(check.check_method), check.pid};
}

// The php*-fpm units that the service manager lists; nothing when it cannot be asked.
std::optional<std::vector<UnitListing>> list_php_fpm_units(const std::stop_token& stop) {
  const auto r =
      support::run_program("systemctl",
                           {"list-units", "--type=service", "--all", "--no-legend", "--no-pager", "php*-fpm.service"},
                           support::ProcessOptions{.stop = stop});
  if (!r) return std::nullopt;
  std::vector<UnitListing> units;
  const auto text = support::to_utf8_lossy(r->out);
  for (const auto line : support::split_lines(text)) {
    if (auto unit = parse_systemctl_unit_line(line)) units.push_back(std::move(*unit));
  }
  return units;
}

ProcessStatus php_fpm_status(const HostRoot& root, ProcessTable& processes, const std::stop_token& stop) {
  const auto units = list_php_fpm_units(stop);
  // When systemctl cannot run or lists no unit, a process named "php-fpm" is looked for instead.
  if (!units || units->empty()) {
    return status_of("php_fpm", check_process({"php-fpm"}, std::nullopt, processes, root, stop));
  }

  ProcessStatus status{"php_fpm", false, "systemctl:", std::nullopt};
  const UnitListing* first_active = nullptr;
  for (std::size_t i = 0; i < units->size(); ++i) {
    const auto& unit = (*units)[i];
    // check_method becomes "systemctl:" plus the unit names joined by commas, e.g.
    // "systemctl:php8.1-fpm,php8.2-fpm". running is true when any unit is active, and the pid is
    // asked for only for the first active unit.
    if (i > 0) *status.check_method += ',';
    *status.check_method += unit.name;
    if (unit.active && first_active == nullptr) first_active = &unit;
  }
  if (first_active != nullptr) {
    status.running = true;
    status.pid = systemd_main_pid(first_active->name, stop);
  }
  return status;
}

}  // namespace

nlohmann::json to_json(const ProcessStatus& s) {
  // nlohmann::json objects keep their keys sorted, so the output order does not depend on the
  // order of these assignments.
  nlohmann::json j = nlohmann::json::object();
  if (s.check_method) j["check_method"] = *s.check_method;
  j["name"] = s.name;
  if (s.pid) j["pid"] = *s.pid;
  j["running"] = s.running;
  return j;
}

std::optional<UnitListing> parse_systemctl_unit_line(std::string_view line) {
  auto fields = support::split_unicode_space(line);
  // A leading mark would shift the columns, so in "● php-fpm.service loaded failed failed" the
  // mark is removed. That leaves the name, the load state, then the active state in fields[2].
  if (!fields.empty() && (fields[0] == "\u25CF" || fields[0] == "*")) fields.erase(fields.begin());
  if (fields.size() < 3) return std::nullopt;
  std::string_view name = fields[0];
  if (name.ends_with(".service")) name.remove_suffix(std::string_view(".service").size());
  return UnitListing{std::string(name), fields[2] == "active"};
}

std::vector<ProcessStatus> collect_process_statuses(const DetectedServices& detected,
                                                    const std::vector<ProcessMonitorConfig>& monitored,
                                                    const HostRoot& root, ProcessTable& processes,
                                                    const std::stop_token& stop) {
  std::vector<ProcessStatus> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& row : service_table()) {
    if (!(detected.*row.flag)) continue;
    seen.emplace(row.key);
    out.push_back(
        status_of(std::string(row.key), check_process(row.candidates, std::nullopt, processes, root, stop)));
  }
  if (detected.php_fpm) {
    seen.emplace("php_fpm");
    out.push_back(php_fpm_status(root, processes, stop));
  }
  for (const auto& m : monitored) {
    // A monitored name already reported, or repeated in the list, is skipped. Its service name,
    // else its own name, is the only candidate, and its pid file is passed along.
    if (!seen.insert(m.name).second) continue;
    out.push_back(
        status_of(m.name, check_process({m.service.value_or(m.name)}, m.pid_file, processes, root, stop)));
  }
  return out;
}

}  // namespace moxtrellan::collector::system
