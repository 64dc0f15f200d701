/*
 * Shared helpers for collector settings: whether settings count as given, the wording of their
 * configuration errors, and the conversion of `timeout_seconds` into a client time limit.
 */
#include "collector/settings.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace moxtrellan::collector {

bool has_settings(const nlohmann::json& settings) { return settings.is_object() && !settings.empty(); }

CollectorError invalid_settings(std::string_view label, std::string message) {
  if (label.empty()) return CollectorError::config(std::move(message));
  return CollectorError::config(fmt::format("Invalid {} config: {}", label, message));
}

// For example, 30 gives 30000 ms and 0 gives 0 ms. The cap of 3,153,600,000 s keeps the
// millisecond count well within int64.
std::chrono::milliseconds request_timeout(std::uint64_t timeout_seconds) {
  constexpr std::uint64_t kMaxSeconds = std::uint64_t{100} * 365 * 24 * 3600;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_seconds, kMaxSeconds)));
}

}  // namespace moxtrellan::collector
