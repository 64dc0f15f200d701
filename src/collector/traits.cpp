/*
 * Turns collector errors and health statuses into text. kind_text maps each error kind to a
 * display prefix and a debug case name, which display() and debug() share so the two forms stay in
 * step.
 */
#include "collector/traits.hpp"

#include <fmt/format.h>

#include "support/debug_form.hpp"

namespace moxtrellan::collector {

namespace {
struct KindText {
  std::string_view display_prefix;
  std::string_view case_name;
};

KindText kind_text(CollectorError::Kind kind) {
  switch (kind) {
    case CollectorError::Kind::Init: return {"Initialization error: ", "Init"};
    case CollectorError::Kind::Collection: return {"Collection error: ", "Collection"};
    case CollectorError::Kind::Config: return {"Configuration error: ", "Config"};
    case CollectorError::Kind::Unavailable: return {"Collector unavailable: ", "Unavailable"};
  }
  // Reached only for a value outside the enum's four cases; display() then gives the bare message.
  return {"", ""};
}
}  // namespace

std::string CollectorError::display() const {
  return std::string(kind_text(kind_).display_prefix) + message_;
}

std::string CollectorError::debug() const {
  return support::debug_case(kind_text(kind_).case_name, message_);
}

std::string HealthStatus::display() const {
  switch (kind_) {
    case Kind::Healthy: return "Healthy";
    // The message follows the label; a healthy status carries no message.
    case Kind::Degraded: return "Degraded: " + message_;
    case Kind::Unhealthy: return "Unhealthy: " + message_;
  }
  // Reached only for a value outside the enum's three cases.
  return {};
}

}  // namespace moxtrellan::collector
