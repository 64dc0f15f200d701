/*
 * Lists the numeric entries of /proc once and keeps the directory open. find_first then reads each
 * entry's comm file relative to that directory, only when a scan first reaches that entry.
 */
#include "collector/system/process_table.hpp"

#include <dirent.h>

#include <algorithm>
#include <string_view>

#include "support/file.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::system {

ProcessTable::ProcessTable(const HostRoot& root) : proc_dir_(::opendir(root.path("/proc").c_str())) {
  if (!proc_dir_) return;
  while (const dirent* e = ::readdir(proc_dir_.get())) {
    const std::string_view name = e->d_name;
    if (support::all_ascii_digits(name)) entries_.push_back(Entry{std::string(name), std::nullopt});
  }
}

void ProcessTable::read_comm(Entry& entry) const {
  const auto path = entry.name + "/comm";
  const auto comm = support::read_file_at(::dirfd(proc_dir_.get()), path.c_str(), support::kTextFileMaxBytes);
  if (!comm || !support::is_valid_utf8(*comm)) return;
  entry.comm = std::string(support::trim_unicode_space(*comm));
}

std::optional<ProcessTable::Match> ProcessTable::find_first(const std::vector<std::string>& candidates) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto& entry = entries_[i];
    // Scans always start at 0 and stop at the first match, so the entries already read form a
    // prefix and read_ marks its end; a later call reads only entries past it.
    if (i == read_) {
      read_comm(entry);
      ++read_;
    }
    if (!entry.comm || std::find(candidates.begin(), candidates.end(), *entry.comm) == candidates.end()) continue;
    auto pid = support::parse_u32(entry.name);
    // A number of 0, like one that does not fit in 32 bits, leaves the pid absent.
    if (pid == 0U) pid.reset();
    return Match{pid};
  }
  return std::nullopt;
}

}  // namespace moxtrellan::collector::system
