#include "collector/system/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <string_view>

#include "support/c_ptr.hpp"
#include "support/file.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::system {

ProcessTable::ProcessTable(const HostRoot& root)
    : proc_dir_(::open(root.path("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!proc_dir_.valid()) return;
  // The listing gets a descriptor of its own: closedir closes it, and "comm" files are
  // opened relative to proc_dir_ afterwards.
  support::UniqueFd listing_fd(::fcntl(proc_dir_.get(), F_DUPFD_CLOEXEC, 0));
  if (!listing_fd.valid()) return;
  const support::CPtr<DIR, ::closedir> dir(::fdopendir(listing_fd.get()));
  if (!dir) return;
  listing_fd.release();  // closedir closes it now
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (support::all_ascii_digits(name)) entries_.push_back(Entry{std::string(name), std::nullopt});
  }
}

void ProcessTable::read_comm(Entry& entry) const {
  const auto path = entry.name + "/comm";
  const auto comm = support::read_file_at(proc_dir_.get(), path.c_str(), support::kTextFileMaxBytes);
  if (!comm || !support::is_valid_utf8(*comm)) return;
  entry.comm = std::string(support::trim_unicode_space(*comm));
}

std::optional<ProcessTable::Match> ProcessTable::find_first(const std::vector<std::string>& candidates) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto& entry = entries_[i];
    if (i == read_) {
      read_comm(entry);
      ++read_;
    }
    if (!entry.comm || std::find(candidates.begin(), candidates.end(), *entry.comm) == candidates.end()) continue;
    auto pid = support::parse_u32(entry.name);
    if (pid == 0U) pid.reset();
    return Match{pid};
  }
  return std::nullopt;
}

}  // namespace moxtrellan::collector::system
