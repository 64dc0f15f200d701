#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collector/system/host_root.hpp"
#include "collector/system/process_table.hpp"

namespace moxtrellan::collector::system {

// Which well-known server programs are installed. Field order is the order of the
// "detected_services" object in the metrics document.
struct DetectedServices {
  bool nginx = false;
  bool mysql = false;
  bool postgresql = false;
  bool redis = false;
  bool docker = false;
  bool php_fpm = false;
  bool bacula = false;
  bool proxmox = false;
  bool kopia = false;
  bool crowdsec = false;
  bool k3s = false;

  // The eleven flags with their JSON keys, in field order.
  std::array<std::pair<std::string_view, bool>, 11> flags() const;

  bool operator==(const DetectedServices&) const = default;
};

// Every child program run here takes `stop`: once it is requested, a program under way is
// killed and none starts, and the answer reads as if the program could not be run.

// True when "which <program>" exits with status 0. Child programs that cannot be started
// or do not end within 5 seconds count as false.
bool command_exists(std::string_view program, const std::stop_token& stop = {});

// Probes the host now: "which" on the search path, path tests under the root.
DetectedServices detect_services(const HostRoot& root = {}, const std::stop_token& stop = {});

// The main process id of a service-manager unit ("systemctl show --property=MainPID
// --value <unit>"); nothing when it cannot be had or is 0.
std::optional<std::uint32_t> systemd_main_pid(std::string_view unit, const std::stop_token& stop = {});

// How a service or process was found.
struct ProcessCheck {
  bool running = false;
  std::string check_method;  // "systemctl:<unit>", "pidfile" or "proc"
  std::optional<std::uint32_t> pid;

  bool operator==(const ProcessCheck&) const = default;
};

// The state of a service known under one or more names: the service manager first, then
// the pid file, then the collection's process table (/proc/<pid>/comm).
ProcessCheck check_process(const std::vector<std::string>& candidates, const std::optional<std::string>& pid_file,
                           ProcessTable& processes, const HostRoot& root = {}, const std::stop_token& stop = {});

}  // namespace moxtrellan::collector::system
