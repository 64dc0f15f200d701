#pragma once
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/system/host_root.hpp"
#include "support/c_ptr.hpp"

namespace moxtrellan::collector::system {

// One listing of the process entries under /proc, taken once per collection and shared by
// the process count and every process check of that collection. Each entry's "comm" is
// read at most once, and only when a check first needs it.
class ProcessTable {
 public:
  // Lists /proc now; a /proc that cannot be listed gives an empty table.
  explicit ProcessTable(const HostRoot& root);

  // The process entries (numeric names) found by the listing.
  std::size_t count() const { return entries_.size(); }

  struct Match {
    std::optional<std::uint32_t> pid;  // absent when the entry's number is 0 or over 32 bits
  };
  // The first entry in listing order whose "comm", trimmed of white space, equals one of
  // the candidates exactly. Entries whose "comm" cannot be read (or is not UTF-8) are
  // skipped.
  std::optional<Match> find_first(const std::vector<std::string>& candidates);

 private:
  struct Entry {
    std::string name;
    std::optional<std::string> comm;  // trimmed; nothing when it could not be read
  };

  void read_comm(Entry& entry) const;

  support::CPtr<DIR, ::closedir> proc_dir_;  // listed once; "comm" files are opened relative to it
  std::vector<Entry> entries_;
  std::size_t read_ = 0;  // entries [0, read_) have had their "comm" read
};

}  // namespace moxtrellan::collector::system
