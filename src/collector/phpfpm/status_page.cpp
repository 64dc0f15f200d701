/*
 * Turns a PHP-FPM status body into PhpFpmStatusResponse and then into the metrics object.
 * parse_status_page first parses the JSON, watching for any of the fourteen status keys given
 * twice at the top level. It then reads the record with every key required. metrics_value writes
 * the same fourteen values back under snake_case names.
 */
#include "collector/phpfpm/status_page.hpp"

#include <array>
#include <optional>
#include <span>

#include "support/json_text.hpp"

namespace moxtrellan::collector::phpfpm {

namespace {

// These are the same fourteen names that read_value requires, so the two lists must change
// together.
constexpr std::array<std::string_view, 14> kStatusKeys = {
    "pool",           "process manager",  "start time",      "start since",          "accepted conn",
    "listen queue",   "max listen queue", "listen queue len", "idle processes",      "active processes",
    "total processes", "max active processes", "max children reached", "slow requests",
};

bool is_status_key(std::string_view key) {
  for (const auto known : kStatusKeys) {
    if (key == known) return true;
  }
  return false;
}

// A status key given twice in the top-level object; other keys may repeat.
bool is_repeated_status_key(std::span<const support::PathStep> path, std::string_view key) {
  // An empty path means the key sits in the outermost object, so a repeated "pool" inside a nested
  // object is not reported.
  return path.empty() && is_status_key(key);
}

}  // namespace

support::ReadResult read_value(const support::Input& in, PhpFpmStatusResponse& out) {
  return support::RecordReader(in, "PhpFpmStatusResponse")
      .required("pool", out.pool)
      .required("process manager", out.process_manager)
      .required("start time", out.start_time)
      .required("start since", out.start_since)
      .required("accepted conn", out.accepted_conn)
      .required("listen queue", out.listen_queue)
      .required("max listen queue", out.max_listen_queue)
      .required("listen queue len", out.listen_queue_len)
      .required("idle processes", out.idle_processes)
      .required("active processes", out.active_processes)
      .required("total processes", out.total_processes)
      .required("max active processes", out.max_active_processes)
      .required("max children reached", out.max_children_reached)
      .required("slow requests", out.slow_requests)
      .finish();
}

tl::expected<PhpFpmStatusResponse, std::string> parse_status_page(std::string_view body) {
  std::optional<std::string> repeated;
  // The callback decides which repeated keys are recorded; a repeat it accepts is left in
  // `repeated`.
  auto value = support::parse_json(body, is_repeated_status_key, repeated);
  if (!value) return tl::unexpected(std::move(value.error()));
  // A syntax error takes precedence over a repeated key. A repeat is still reported even when the
  // record would otherwise read cleanly.
  if (repeated) return tl::unexpected("duplicate field `" + *repeated + "`");
  auto status = support::read_record<PhpFpmStatusResponse>(*value);
  // Only the reader's message is kept, so the caller gets a plain string.
  if (!status) return tl::unexpected(std::move(status.error().message));
  return std::move(*status);
}

nlohmann::json metrics_value(const PhpFpmStatusResponse& status) {
  // The keys are built from the struct rather than copied from the body, so unknown keys in the
  // page never reach the metrics.
  return {
      {"pool", status.pool},
      {"process_manager", status.process_manager},
      {"start_time", status.start_time},
      {"start_since", status.start_since},
      {"accepted_conn", status.accepted_conn},
      {"listen_queue", status.listen_queue},
      {"max_listen_queue", status.max_listen_queue},
      {"listen_queue_len", status.listen_queue_len},
      {"idle_processes", status.idle_processes},
      {"active_processes", status.active_processes},
      {"total_processes", status.total_processes},
      {"max_active_processes", status.max_active_processes},
      {"max_children_reached", status.max_children_reached},
      {"slow_requests", status.slow_requests},
  };
}

}  // namespace moxtrellan::collector::phpfpm
