/*
 * Reads whole small files without blocking. read_file and read_file_at open with the same flags
 * and pass the descriptor to read_open_file. It refuses unsuitable file types and enforces the
 * size limit both before and during reading.
 */
#include "support/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/unique_fd.hpp"

namespace moxtrellan::support {

namespace {

tl::expected<std::string, int> read_open_file(UniqueFd fd, std::size_t max_bytes) {
  // A failed open arrives as an invalid descriptor, so errno still holds open's error.
  if (!fd.valid()) return tl::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(errno);
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return tl::unexpected(EINVAL);
  if (S_ISDIR(st.st_mode)) return tl::unexpected(EISDIR);

  std::string out;
  // /proc and /sys files report size 0; a regular file's size is a good first guess.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::size_t>(st.st_size) > max_bytes) return tl::unexpected(EFBIG);
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      // The check runs for every chunk, so an endless file fails as soon as the total would pass
      // max_bytes, without keeping the extra chunk.
      if (out.size() + static_cast<std::size_t>(n) > max_bytes) return tl::unexpected(EFBIG);
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return tl::unexpected(errno);
    }
  }
}

// O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps the
// descriptor out of child programs.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

tl::expected<std::string, int> read_file(const std::string& path, std::size_t max_bytes) {
  return read_open_file(UniqueFd(::open(path.c_str(), kOpenFlags)), max_bytes);
}

tl::expected<std::string, int> read_file_at(int dir_fd, const char* name, std::size_t max_bytes) {
  return read_open_file(UniqueFd(::openat(dir_fd, name, kOpenFlags)), max_bytes);
}

}  // namespace moxtrellan::support
