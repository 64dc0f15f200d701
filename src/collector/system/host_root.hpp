#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace moxtrellan::collector::system {

// Where the host's own files are found (/proc, /sys, /etc, /dev, /run, /var, /opt, /usr):
// the empty prefix on a real host, a fixture tree in tests.
class HostRoot {
 public:
  HostRoot() = default;
  explicit HostRoot(std::string prefix);

  // `absolute` starts with "/".
  std::string path(std::string_view absolute) const { return prefix_ + std::string(absolute); }
  const std::string& prefix() const { return prefix_; }
  bool is_real_host() const { return prefix_.empty(); }

 private:
  std::string prefix_;
};

// The names in a directory (without "." and ".."), in directory order; empty when it
// cannot be listed.
std::vector<std::string> list_directory(const std::string& path);

// True when the metadata of the path can be read, symbolic links followed.
bool path_exists(const std::string& path);

}  // namespace moxtrellan::collector::system
