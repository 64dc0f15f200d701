/*
 * Answers two questions by running child programs and testing paths under a host root: which
 * well-known server programs are installed, and whether a service known by one or more names is
 * running. detect_services fills each flag of DetectedServices on its own, mixing "which" lookups
 * with file and directory tests. check_process asks systemctl about each candidate unit, then
 * reads the pid file, then searches the shared process table, and returns the first decisive
 * answer. Every child program receives the caller's stop token.
 */
#include "collector/system/services.hpp"

#include <algorithm>
#include <initializer_list>

#include "support/file.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::system {

namespace {

using support::ProcessOptions;
using support::StreamMode;

// systemctl is-active: 0 active, 4 no such unit (systemd 253 and later). Older service
// managers answer 3 for a unit that does not exist too, and 1 when they cannot answer.
constexpr int kIsActiveRunning = 0;
constexpr int kIsActiveNoManager = 1;
constexpr int kIsActiveInactive = 3;
constexpr int kIsActiveNoSuchUnit = 4;

// Stops at the first program found, so later names are never looked up; for {"mysql", "mariadb"},
// "which mariadb" runs only when "which mysql" fails.
bool any_command(std::initializer_list<std::string_view> programs, const std::stop_token& stop) {
  return std::any_of(programs.begin(), programs.end(), [&](std::string_view p) { return command_exists(p, stop); });
}

// Pure path tests under the root with no child programs, stopping at the first path that exists.
bool any_path(const HostRoot& root, std::initializer_list<std::string_view> paths) {
  return std::any_of(paths.begin(), paths.end(), [&](std::string_view p) { return path_exists(root.path(p)); });
}

// Trimmed standard output of a systemctl query; nothing when it could not run.
std::optional<std::string> systemctl_output(const std::vector<std::string>& args, const std::stop_token& stop) {
  auto r = support::run_program("systemctl", args, ProcessOptions{.stop = stop});
  if (!r) return std::nullopt;
  // Converted lossily and trimmed so the trailing newline of systemctl output does not break the
  // exact "not-found" comparison or parse_u32.
  return std::string(support::trim_unicode_space(support::to_utf8_lossy(r->out)));
}

// Status 3 from an older service manager: inactive, or a unit it does not know?
bool unit_not_found(const std::string& unit, const std::stop_token& stop) {
  // LoadState is the value that tells a known but stopped unit apart from a name the manager has
  // never loaded.
  const auto out = systemctl_output({"show", "--property=LoadState", "--value", unit}, stop);
  // When this query cannot run, the unit counts as known, so the caller remembers it as inactive
  // rather than skipping it.
  return out && *out == "not-found";
}

std::optional<ProcessCheck> check_with_service_manager(const std::vector<std::string>& candidates,
                                                       const std::stop_token& stop) {
  const ProcessOptions own_streams{.stdout_mode = StreamMode::Inherit, .stderr_mode = StreamMode::Inherit, .stop = stop};
  // Points into `candidates`, which outlives the loop; holds the first candidate the manager knows
  // but reports as not active.
  const std::string* remembered = nullptr;
  for (const auto& candidate : candidates) {
    const auto r = support::run_program("systemctl", {"is-active", "--quiet", candidate}, own_streams);
    if (!r) continue;  // could not start, did not end in time, or could not be waited for
    // The first active candidate decides at once; its pid may still be nothing when the MainPID
    // query fails or answers 0.
    if (r->exited_with(kIsActiveRunning)) {
      return ProcessCheck{true, "systemctl:" + candidate, systemd_main_pid(candidate, stop)};
    }
    // These statuses give no answer about this name, so the next candidate is tried.
    if (r->exited_with(kIsActiveNoSuchUnit) || r->exited_with(kIsActiveNoManager)) continue;
    // Status 3 is ambiguous on older managers, so an extra show query decides between "unknown
    // unit" (skip) and "inactive" (remember).
    if (r->exited_with(kIsActiveInactive) && unit_not_found(candidate, stop)) continue;
    // Every other status, including 3 for a loaded unit, marks the candidate as known; only the
    // first is kept. Example: {"mysql", "mariadb"} with mysql exiting 3 while loaded and mariadb
    // exiting 4 gives {false, "systemctl:mysql", nothing}.
    if (remembered == nullptr) remembered = &candidate;
  }
  if (remembered != nullptr) return ProcessCheck{false, "systemctl:" + *remembered, std::nullopt};
  // No candidate was known to the manager, so the caller falls back to the pid file and the
  // process table.
  return std::nullopt;
}

std::optional<ProcessCheck> check_pid_file(const std::string& pid_file, const HostRoot& root) {
  // A file that is missing, too large to read within the cap, or not UTF-8 gives nothing, so
  // check_process moves on to the process table.
  const auto content = support::read_file(pid_file, support::kPidFileMaxBytes);
  if (!content || !support::is_valid_utf8(*content)) return std::nullopt;
  // Trimming lets "1234\n" parse as 1234; text such as "abc" also gives nothing.
  const auto pid = support::parse_u32(support::trim_unicode_space(*content));
  if (!pid) return std::nullopt;
  // A parsed pid always decides, even when /proc/<pid> is absent: a stale pid file reports not
  // running and the process table is not consulted.
  const bool alive = path_exists(root.path("/proc/" + std::to_string(*pid)));
  return ProcessCheck{alive, "pidfile", pid};
}

}  // namespace

// The array size of 11 and the order of entries must follow the struct's fields whenever one is
// added or removed.
std::array<std::pair<std::string_view, bool>, 11> DetectedServices::flags() const {
  return {{{"nginx", nginx},
           {"mysql", mysql},
           {"postgresql", postgresql},
           {"redis", redis},
           {"docker", docker},
           {"php_fpm", php_fpm},
           {"bacula", bacula},
           {"proxmox", proxmox},
           {"kopia", kopia},
           {"crowdsec", crowdsec},
           {"k3s", k3s}}};
}

bool command_exists(std::string_view program, const std::stop_token& stop) {
  const auto r = support::run_program(
      "which", {std::string(program)},
      ProcessOptions{.stdout_mode = StreamMode::Discard, .stderr_mode = StreamMode::Discard, .stop = stop});
  // Only the exit status matters; a program that could not be run leaves `r` empty, which counts
  // as not found.
  return r && r->exited_with(0);
}

DetectedServices detect_services(const HostRoot& root, const std::stop_token& stop) {
  const auto exists = [&](std::string_view program) { return command_exists(program, stop); };
  const auto any = [&](std::initializer_list<std::string_view> programs) { return any_command(programs, stop); };
  DetectedServices d;
  d.nginx = exists("nginx");
  d.mysql = any({"mysql", "mariadb"});
  d.postgresql = any({"psql", "postgres"});
  d.redis = any({"redis-server", "redis-cli"});
  // Short-circuit order: the socket is tested only when the docker command exists, and both are
  // required.
  d.docker = exists("docker") && path_exists(root.path("/var/run/docker.sock"));
  // Either one of the listed php-fpm binary names or one of the runtime directories is enough.
  d.php_fpm = any({"php-fpm", "php-fpm8.3", "php-fpm8.2", "php-fpm8.1", "php-fpm8.0", "php-fpm7.4"}) ||
              any_path(root, {"/run/php", "/var/run/php"});
  d.bacula = exists("bacula-fd") ||
             any_path(root, {"/usr/sbin/bacula-fd", "/usr/local/sbin/bacula-fd", "/opt/bacula/bin/bacula-fd",
                             "/etc/bacula/bacula-fd.conf", "/opt/bacula/etc/bacula-fd.conf"});
  d.proxmox = path_exists(root.path("/etc/pve"));
  d.kopia = exists("kopia") || any_path(root, {"/usr/bin/kopia", "/usr/local/bin/kopia"});
  d.crowdsec = exists("crowdsec") || path_exists(root.path("/etc/crowdsec"));
  // The file test comes first, so "which k3s" runs only when the config file is absent.
  d.k3s = path_exists(root.path("/etc/rancher/k3s/k3s.yaml")) || exists("k3s");
  return d;
}

std::optional<std::uint32_t> systemd_main_pid(std::string_view unit, const std::stop_token& stop) {
  const auto out = systemctl_output({"show", "--property=MainPID", "--value", std::string(unit)}, stop);
  if (!out) return std::nullopt;
  const auto pid = support::parse_u32(*out);
  // Output that does not parse and a value of 0 both give nothing.
  if (!pid || *pid == 0) return std::nullopt;
  return pid;
}

ProcessCheck check_process(const std::vector<std::string>& candidates, const std::optional<std::string>& pid_file,
                           ProcessTable& processes, const HostRoot& root, const std::stop_token& stop) {
  // A decided answer from the service manager takes precedence even when the pid file or the
  // process table would disagree.
  if (auto decided = check_with_service_manager(candidates, stop)) return *decided;
  if (pid_file) {
    if (auto from_file = check_pid_file(*pid_file, root)) return *from_file;
  }
  // The process table is searched with the same candidate names the service manager was asked
  // about.
  if (const auto match = processes.find_first(candidates)) return ProcessCheck{true, "proc", match->pid};
  // Nothing matched, so the result reports "proc" as the method along with no pid.
  return ProcessCheck{false, "proc", std::nullopt};
}

}  // namespace moxtrellan::collector::system
