#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "logging/logging.hpp"

namespace moxtrellan::logging {

// Whether lines are coloured, given the value of `NO_COLOR` (null when unset):
// colours stay on unless it holds non-empty valid UTF-8 text.
bool colours_enabled(const char* no_color);

// One log line with its newline:
// "2026-12-13T20:01:44.123456Z  INFO moxtrellan_agent: message\n".
// With colours the time, the target and the colon are dim and the level has its colour.
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level, std::string_view target,
                            std::string_view message, bool colours);

}  // namespace moxtrellan::logging
