#pragma once
// A private temporary folder for targets whose reader takes a path, removed at exit.
// It lies in /dev/shm when there is one.
#include <string>
#include <string_view>

namespace moxtrellan::fuzz {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes (replaces) the file `name` below the folder, creating its parent folders;
  // returns its path.
  std::string write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

}  // namespace moxtrellan::fuzz
