#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace moxtrellan::logging {

inline constexpr std::chrono::seconds kRetentionTick{21'600};

// One retention pass over `directory`: every entry whose name starts with `prefix` and
// is longer than it, whose own modification time (links are not followed) is not after
// `now` and lies strictly more than `retention_days` days before it, is unlinked and
// logged as "Removed old log file: {name}". Nothing else is touched or reported: a
// directory that cannot be listed, unreadable entries and failed deletions are skipped.
// Returns the names removed.
std::vector<std::string> cleanup_old_logs_pass(const std::string& directory, std::string_view prefix,
                                               std::uint32_t retention_days,
                                               std::chrono::system_clock::time_point now);

// The retention task: a pass at once and then every six hours (ticks missed while the
// process was stopped are made up one after another). Never returns.
[[noreturn]] void cleanup_old_logs(std::string directory, std::string prefix, std::uint32_t retention_days);

// Runs cleanup_old_logs on a detached thread. The error is the message for standard error.
tl::expected<void, std::string> spawn_cleanup_old_logs(std::string directory, std::string prefix,
                                                       std::uint32_t retention_days);

}  // namespace moxtrellan::logging
