#include "collector/phpfpm/status_page.hpp"

#include <array>
#include <optional>
#include <set>

#include "support/json_text.hpp"

namespace moxtrellan::collector::phpfpm {

namespace {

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

// The first status key given twice in the top-level object. The parsed value keeps only
// the last of a repeated key, so this looks at the text's own events.
std::optional<std::string> repeated_status_key(std::string_view body) {
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> repeated;
  const nlohmann::json::parser_callback_t note_keys = [&](int depth, nlohmann::json::parse_event_t event,
                                                          nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !repeated) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (is_status_key(key) && !seen.insert(key).second) repeated = key;
    }
    return true;
  };
  try {
    const auto ignored = nlohmann::json::parse(body.begin(), body.end(), note_keys, false);
    static_cast<void>(ignored);
  } catch (const std::exception&) {
    // The strict reader has already accepted the text; nothing more to learn here.
  }
  return repeated;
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
  auto value = support::parse_json(body);
  if (!value) return tl::unexpected(std::move(value.error()));
  if (value->is_object()) {
    if (auto repeated = repeated_status_key(body)) return tl::unexpected("duplicate field `" + *repeated + "`");
  }
  auto status = support::read_record<PhpFpmStatusResponse>(*value);
  if (!status) return tl::unexpected(std::move(status.error().message));
  return std::move(*status);
}

nlohmann::json metrics_value(const PhpFpmStatusResponse& status) {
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
