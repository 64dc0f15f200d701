/*
 * Deletes aged log files from one directory. cleanup_old_logs_pass reads the directory once and
 * compares each matching entry's own modification time with a given wall-clock time, then unlinks
 * the old ones. cleanup_old_logs repeats that pass forever on a steady-clock schedule, and
 * spawn_cleanup_old_logs runs that loop on a detached thread.
 */
#include "logging/retention.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "logging/logging.hpp"
#include "support/c_ptr.hpp"
#include "support/rfc3339.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::logging {

std::vector<std::string> cleanup_old_logs_pass(const std::string& directory, std::string_view prefix,
                                               std::uint32_t retention_days,
                                               std::chrono::system_clock::time_point now) {
  std::vector<std::string> removed;
  support::CPtr<DIR, ::closedir> dir(::opendir(directory.c_str()));
  if (!dir) return removed;
  const int dir_fd = ::dirfd(dir.get());
  const support::UtcTime now_utc = support::to_utc_time(now);
  // retention_days is widened to 64 bits before the multiply, so even the largest uint32 value
  // times 86,400 cannot overflow; 30 days gives 2,592,000 seconds.
  const auto max_age = support::TimeSpan::from_seconds(static_cast<std::int64_t>(retention_days) * 86'400);

  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // A name equal to the prefix alone is skipped: with prefix "app", "app" stays untouched while
    // "app.1" is considered.
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;

    struct stat info {};
    // Stats the entry relative to the open directory, and AT_SYMLINK_NOFOLLOW makes a symlink's
    // own time decide; the link itself, never its target, is unlinked.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const support::UtcTime modified{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                    static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
    // A file dated after `now` is kept rather than treated as old.
    if (modified > now_utc) continue;
    // The comparison is strict: with 30 days, a file exactly 30 days old survives this pass.
    if (!(now_utc - modified > max_age)) continue;
    // A plain unlink: directories are never removed.
    if (::unlinkat(dir_fd, entry->d_name, 0) != 0) continue;

    log_info(targets::kAgent, "Removed old log file: {}", support::log_text(name));
    removed.push_back(support::to_utf8_lossy(name));
  }
  return removed;
}

void cleanup_old_logs(std::string directory, std::string prefix, std::uint32_t retention_days) {
  // A steady schedule: when passes fall behind (the process was stopped), the missed
  // ones run back to back.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    try {
      // The list of removed names is discarded here; the pass already logs each removal.
      cleanup_old_logs_pass(directory, prefix, retention_days, std::chrono::system_clock::now());
    } catch (...) {
      // a pass that runs out of memory is skipped like an unreadable directory
    }
    next += kRetentionTick;
    std::this_thread::sleep_until(next);
  }
}

tl::expected<void, std::string> spawn_cleanup_old_logs(std::string directory, std::string prefix,
                                                       std::uint32_t retention_days) {
  try {
    // std::thread reports a failure to start as std::system_error; the moved strings belong to the
    // thread, so they outlive this call after detach.
    std::thread(cleanup_old_logs, std::move(directory), std::move(prefix), retention_days).detach();
  } catch (const std::system_error& e) {
    return tl::unexpected(std::string("failed to start the log retention task: ") + e.what());
  }
  return {};
}

}  // namespace moxtrellan::logging
