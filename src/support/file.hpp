#pragma once
#include <cstddef>
#include <string>

#include <tl/expected.hpp>

namespace moxtrellan::support {

// Sizes for the local files the agent reads.
inline constexpr std::size_t kPidFileMaxBytes = 4 * 1024;
// kubeconfig files and the certificates, keys and tokens they name
inline constexpr std::size_t kCredentialFileMaxBytes = 1024 * 1024;
// the configuration, /proc and /sys texts, os-release, nginx configuration files
inline constexpr std::size_t kTextFileMaxBytes = 16 * 1024 * 1024;

// Reads a whole local file of at most `max_bytes` bytes. Never blocks: the file is opened
// with O_NONBLOCK, FIFOs and sockets are refused (EINVAL), and a file that holds more than
// `max_bytes` (or never ends, like /dev/zero) fails with EFBIG. The error is an errno value,
// for the caller's own wording (see os_error_text).
tl::expected<std::string, int> read_file(const std::string& path, std::size_t max_bytes);

// The same for `name` relative to the open directory `dir_fd` (openat), which saves a path
// walk for each of many files in one directory.
tl::expected<std::string, int> read_file_at(int dir_fd, const char* name, std::size_t max_bytes);

}  // namespace moxtrellan::support
