/*
 * Tests read_file against its byte limit and against the kinds of file it refuses. Regular files
 * up to the limit and procfs files are read whole. Each refused case gives a path and the errno
 * that read_file must return for it.
 */
#include "support/file.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/unique_fd.hpp"
#include "testkit/agent_process.hpp"

namespace moxtrellan::support {
namespace {

TEST(ReadFile, ReadsRegularAndKernelFilesWhole) {
  testkit::TempDir dir;
  const auto path = dir.write("pid", "1234\n");
  EXPECT_EQ(read_file(path, kPidFileMaxBytes), "1234\n");
  const auto empty = dir.write("empty", "");
  EXPECT_EQ(read_file(empty, kPidFileMaxBytes), "");
  // procfs reports size 0 and is read to its end.
  const auto stat = read_file("/proc/self/stat", kTextFileMaxBytes);
  ASSERT_TRUE(stat);
  // The first field of /proc/self/stat is the reader's own process id.
  EXPECT_EQ(stat->substr(0, stat->find(' ')), std::to_string(::getpid()));
}

TEST(ReadFile, RefusesWhatIsTooLargeOrCouldBlock) {
  testkit::TempDir dir;
  // One byte over the limit fails with EFBIG, while a file of exactly the limit is read; the last
  // check below covers that case.
  const auto big = dir.write("big", std::string(kPidFileMaxBytes + 1, '1'));
  const auto exact = dir.write("exact", std::string(kPidFileMaxBytes, '1'));
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto socket_path = dir.path() / "sock";
  // Binding a Unix stream socket leaves a socket file at socket_path for the ENXIO case; UniqueFd
  // closes the descriptor when the test ends.
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {big, EFBIG},
      {"/dev/zero", EFBIG},  // never ends
      {fifo, EINVAL},        // would block until a writer comes
      {socket_path, ENXIO},  // a socket cannot be opened at all
      {dir.path(), EISDIR},
      {(dir.path() / "missing").string(), ENOENT},
  };
  for (const auto& c : cases) {
    const auto result = read_file(c.path, kPidFileMaxBytes);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
  EXPECT_EQ(read_file(exact, kPidFileMaxBytes)->size(), kPidFileMaxBytes);
}

}  // namespace
}  // namespace moxtrellan::support
