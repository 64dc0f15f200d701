/*
 * Demo mode runs the shared cycle loop but prints each cycle instead of sending it. Each report is
 * a banner with host and OS facts, then every collector's value pretty-printed under its name.
 * Lines go out through raw write calls, so that interrupted and partial writes are retried and an
 * unwritable standard output ends the process at once.
 */
#include "agent/run_demo.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "agent/run_common.hpp"
#include "logging/logging.hpp"
#include "support/json_text.hpp"
#include "support/shutdown.hpp"
#include "support/standard_error.hpp"
#include "support/utf8.hpp"

namespace moxtrellan {

namespace {

// One write per line; standard output that cannot be written ends the process.
void print_line(const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    // A call interrupted by a signal before writing anything is simply repeated with the same
    // bytes.
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes or any other error: report it on standard error and end with status 101 through
    // std::_Exit, which runs no exit handlers.
    if (n <= 0) {
      support::write_to_stderr(fmt::format("failed printing to stdout: {}\n", std::strerror(errno)));
      std::_Exit(101);
    }
    // A partial write keeps only the unwritten tail. For example, a 100-byte line with n = 60
    // leaves 40 bytes for the next call.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::vector<std::string> demo_report_lines(const AgentInfo& info,
                                           const std::map<std::string, nlohmann::json>& values) {
  std::vector<std::string> lines;
  lines.emplace_back("\n");
  lines.push_back(std::string(60, '=') + "\n");
  // The host name may be configured (hostname_override): no character of it may start a
  // line of its own.
  lines.push_back(fmt::format("Hostname: {} | Agent: v{}\n", support::log_text(info.hostname), info.agent_version));
  lines.push_back(fmt::format("OS: {} | Kernel: {}\n", info.os_name, info.kernel_version));
  lines.push_back(std::string(60, '-') + "\n");
  // The values come from a std::map, so collectors are printed in name order, each after a blank
  // line.
  for (const auto& [name, value] : values) {
    lines.emplace_back("\n");
    lines.push_back(fmt::format("[{}]\n", name));
    lines.push_back(support::to_pretty(value) + "\n");
  }
  return lines;
}

tl::expected<void, AgentError> run_demo(Config config, const AgentSeams& seams) {
  // The registry takes the receiver's stop token, so collectors see the same stop as the loop. The
  // sending half goes to the listener only after set-up succeeds.
  auto [shutdown_tx, shutdown_rx] = ShutdownFlag::create();
  collector::CollectorRegistry registry(shutdown_rx.stop_token());
  if (auto ready = set_up_collectors(registry, config, seams); !ready) return ready;

  const AgentInfo info = AgentInfo::create(config.hostname_override);
  spawn_shutdown_listener(std::move(shutdown_tx));

  log_info(targets::kAgent, "Starting metric collection (modular demo mode)...");
  log_info(targets::kAgent, "Press Ctrl+C to stop");
  run_cycles(registry, config.interval_seconds, shutdown_rx, [&](CycleValues values) {
    // Each line is written with its own write loop; a failing write ends the process mid-report.
    for (const auto& line : demo_report_lines(info, values)) print_line(line);
  });
  return {};
}

}  // namespace moxtrellan
