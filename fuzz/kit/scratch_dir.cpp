#include "kit/scratch_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "kit/oracles.hpp"

namespace moxtrellan::fuzz {

ScratchDir::ScratchDir() {
  // Memory-backed when the machine has it: rewriting files on every input is then cheap
  // (on a disk, truncating a file can wait for the device).
  std::error_code ec;
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  std::string pattern = (base / "mox-fuzz-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  check(::mkdtemp(buffer.data()) != nullptr, "cannot make a temporary folder");
  path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  check(out.good(), "cannot write a scratch file", file.string());
  return file.string();
}

}  // namespace moxtrellan::fuzz
