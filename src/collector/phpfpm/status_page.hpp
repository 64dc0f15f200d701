#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "support/record_reader.hpp"

namespace moxtrellan::collector::phpfpm {

// The pool's status page in its JSON form ("?json"), keys as PHP-FPM writes them.
struct PhpFpmStatusResponse {
  std::string pool;
  std::string process_manager;
  std::int64_t start_time = 0;
  std::int64_t start_since = 0;
  std::int64_t accepted_conn = 0;
  std::int64_t listen_queue = 0;
  std::int64_t max_listen_queue = 0;
  std::int64_t listen_queue_len = 0;
  std::int64_t idle_processes = 0;
  std::int64_t active_processes = 0;
  std::int64_t total_processes = 0;
  std::int64_t max_active_processes = 0;
  std::int64_t max_children_reached = 0;
  std::int64_t slow_requests = 0;

  bool operator==(const PhpFpmStatusResponse&) const = default;
};

support::ReadResult read_value(const support::Input& in, PhpFpmStatusResponse& out);

// Reads one status page body: an object (all fourteen keys required, none given twice,
// other keys ignored) or an array of the fourteen values in order. An error names why.
tl::expected<PhpFpmStatusResponse, std::string> parse_status_page(std::string_view body);

// The metrics object: the fourteen values under snake_case keys.
nlohmann::json metrics_value(const PhpFpmStatusResponse& status);

}  // namespace moxtrellan::collector::phpfpm
