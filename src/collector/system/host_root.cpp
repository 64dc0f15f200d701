/*
 * Maps host paths under a prefix and offers two small filesystem queries: listing a directory and
 * testing whether a path exists.
 */
#include "collector/system/host_root.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include "support/c_ptr.hpp"

namespace moxtrellan::collector::system {

HostRoot::HostRoot(std::string prefix) : prefix_(std::move(prefix)) {
  while (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
}

std::vector<std::string> list_directory(const std::string& path) {
  std::vector<std::string> names;
  const support::CPtr<DIR, ::closedir> dir(::opendir(path.c_str()));
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace moxtrellan::collector::system
