/*
 * Starts throwaway MariaDB servers for tests. The system tables are installed once per server
 * program and user into a template folder under the temporary directory. Each install goes to a
 * uniquely named staging folder and is renamed into place, so concurrent test programs never see
 * half a template. Each server copies the template into its own temporary folder, then is launched
 * on a free loopback port. It counts as ready once both the port and its socket answer. stop and
 * restart go through the same child process, and sql runs the command-line client as root over the
 * socket.
 */
#include "collector/mysql/mariadb_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "support/process.hpp"
#include "testkit/loopback_port.hpp"

namespace moxtrellan::testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each helper looks a program up under either of its two names; the callers dereference the result
// only after missing_programs has found all three.
std::optional<fs::path> server_program() { return find_program({"mariadbd", "mysqld"}); }
std::optional<fs::path> install_program() { return find_program({"mariadb-install-db", "mysql_install_db"}); }
std::optional<fs::path> client_program() { return find_program({"mariadb", "mysql"}); }

// An effective user id of 0 changes the options: the server is told to run as root, and root
// authenticates by socket.
bool is_root() { return ::geteuid() == 0; }

// Options shared by the installation and every start: small InnoDB files, no waiting for
// the disk (the data is thrown away).
std::vector<std::string> common_options(const fs::path& data_dir) {
  std::vector<std::string> options = {
      "--no-defaults",
      "--datadir=" + data_dir.string(),
      "--innodb-log-file-size=8M",
      "--innodb-buffer-pool-size=32M",
      "--innodb-flush-log-at-trx-commit=0",
      "--innodb-doublewrite=0",
  };
  // mysqld refuses to start as root unless told which user to run as.
  if (is_root()) options.emplace_back("--user=root");
  return options;
}

// Keeps only the last 2000 characters of a log, so error messages stay short. A shorter file is
// returned whole.
std::string tail_of(const fs::path& file) {
  std::string text = read_file(file);
  constexpr std::size_t kKeep = 2000;
  return text.size() > kKeep ? text.substr(text.size() - kKeep) : text;
}

// Gives the spawn error, or the exit status followed by stdout and stderr. The status is -1 when
// no exit code was recorded.
std::string describe(const tl::expected<support::ProcessResult, support::ProcessError>& run) {
  if (!run) return run.error().message();
  return fmt::format("status {}: {}{}", run->exit_code.value_or(-1), run->out, run->err);
}

// The system tables, installed once for this server program and user.
tl::expected<fs::path, std::string> template_dir(const fs::path& server, const fs::path& installer) {
  // The template's name hashes the server's path, size and modification time. A different or
  // replaced server binary therefore gets a template of its own. The effective user id in the name
  // keeps users apart.
  struct stat info {};
  if (::stat(server.c_str(), &info) != 0) return tl::unexpected("cannot stat " + server.string());
  const auto key = std::hash<std::string>{}(fmt::format("{}:{}:{}", server.string(), info.st_size, info.st_mtime));
  const fs::path target =
      fs::temp_directory_path() / fmt::format("moxtrellan-mariadb-template-{}-{:x}", ::geteuid(), key);
  // The mysql folder of system tables marks a finished template; its presence skips the install
  // altogether.
  if (fs::exists(target / "mysql")) return target;

  std::random_device random;
  // The pid and a random number keep the staging folders of concurrent programs apart, even when
  // they share a target.
  const fs::path staging = fs::path(target.string() + fmt::format(".staging-{}-{:x}", ::getpid(), random()));
  // A temporary folder of its own: a server starting beside it (another test program's
  // installation) removes every temporary table it finds in its folder, this one's too.
  const TempDir scratch;
  auto args = common_options(staging);
  // With root, the root account logs in by socket as the operating-system root. Otherwise it uses
  // normal password authentication. Without a test database and with no name resolution, the
  // install stays small.
  args.insert(args.end(), {"--auth-root-authentication-method=" + std::string(is_root() ? "socket" : "normal"),
                           "--skip-test-db", "--skip-name-resolve", "--tmpdir=" + scratch.path().string()});
  support::ProcessOptions options;
  // Installing the system tables can take a while, so it gets three minutes.
  options.time_limit = 180s;
  auto run = support::run_program(installer.string(), args, options);
  std::error_code ec;
  if (!run || !run->exited_with(0)) {
    // A failed install leaves no staging folder behind, so a later run starts clean.
    fs::remove_all(staging, ec);
    return tl::unexpected("mariadb-install-db failed: " + describe(run));
  }
  // Another test program may have finished first; its copy is as good as ours.
  if (::rename(staging.c_str(), target.c_str()) != 0) fs::remove_all(staging, ec);
  // Checked again after the rename, since the template may come from either copy.
  if (!fs::exists(target / "mysql")) return tl::unexpected("no system tables in " + target.string());
  return target;
}

}  // namespace

// Checks the server, then the installer, then the client, and names only the first that is
// missing.
std::optional<std::string> MariadbServer::missing_programs() {
  if (!server_program()) return "MariaDB server (mariadbd) not installed";
  if (!install_program()) return "mariadb-install-db not installed";
  if (!client_program()) return "MariaDB client (mariadb) not installed";
  return std::nullopt;
}

tl::expected<std::unique_ptr<MariadbServer>, std::string> MariadbServer::start() {
  if (auto missing = missing_programs()) return tl::unexpected(*missing);
  // These dereferences are covered by the missing_programs check just above.
  auto tables = template_dir(*server_program(), *install_program());
  if (!tables) return tl::unexpected(tables.error());

  // The Token argument keeps construction inside start, which can reach the private type.
  auto server = std::make_unique<MariadbServer>(Token{});
  std::error_code ec;
  // The template is copied, never used in place, so each server's writes stay in its own folder
  // and the template stays as installed.
  fs::copy(*tables, server->data_dir(), fs::copy_options::recursive, ec);
  if (ec) return tl::unexpected("copying the system tables: " + ec.message());

  // A port picked as free may be taken before the server binds it: try a few.
  std::string last_error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // port_ is set before launch, which reads it. restart later reuses whichever port worked.
    server->port_ = free_loopback_port();
    auto started = server->launch();
    if (started) return server;
    last_error = started.error();
  }
  return tl::unexpected(last_error);
}

tl::expected<void, std::string> MariadbServer::launch() {
  std::vector<std::string> args = {server_program()->string()};
  auto common = common_options(data_dir());
  args.insert(args.end(), common.begin(), common.end());
  args.insert(args.end(), {
                              "--bind-address=127.0.0.1",
                              fmt::format("--port={}", port_),
                              "--socket=" + socket_path().string(),
                              "--pid-file=" + (dir_.path() / "mysqld.pid").string(),
                              "--log-error=" + error_log().string(),
                              "--tmpdir=" + dir_.path().string(),
                              "--skip-name-resolve",
                          });
  // Both listeners must answer, because tests connect over TCP while sql uses the socket.
  const auto ready = [this] { return loopback_port_accepts(port_) && fs::exists(socket_path()); };
  // The three failure outcomes map to different messages. The two from the server include the end
  // of its error log.
  switch (process_.start(args, {}, ready, 60s)) {
    case ChildServer::Start::ready:
      return {};
    case ChildServer::Start::exited:
      return tl::unexpected("mariadbd exited while starting: " + tail_of(error_log()));
    case ChildServer::Start::timed_out:
      return tl::unexpected("mariadbd did not accept connections within 60 s: " + tail_of(error_log()));
    case ChildServer::Start::failed:
      break;
  }
  return tl::unexpected(std::string("fork failed"));
}

// A destructor cannot report failure, so the result of stop is dropped.
MariadbServer::~MariadbServer() { (void)stop(); }

tl::expected<void, std::string> MariadbServer::stop() {
  // A false result from the child's stop means it did not end within 30 s and was killed.
  if (process_.stop(30s)) return {};
  return tl::unexpected(std::string("mariadbd did not stop within 30 s; killed"));
}

tl::expected<void, std::string> MariadbServer::restart() {
  // Stops first and returns that error if it fails. Otherwise it relaunches with the same port and
  // data folder.
  if (auto stopped = stop(); !stopped) return stopped;
  return launch();
}

tl::expected<std::string, std::string> MariadbServer::sql(const std::string& statements) const {
  support::ProcessOptions options;
  options.time_limit = 30s;
  // --batch with --skip-column-names gives tab-separated rows, one per line and with no header.
  // --no-defaults keeps option files out, and the socket protocol matches root's socket login.
  auto run = support::run_program(client_program()->string(),
                                  {"--no-defaults", "--protocol=SOCKET", "--socket=" + socket_path().string(), "--default-character-set=utf8mb4",
                                   "--user=root", "--batch", "--skip-column-names", "--execute=" + statements},
                                  options);
  // A spawn error or a nonzero exit is reported with the client's output.
  if (!run || !run->exited_with(0)) return tl::unexpected(describe(run));
  return run->out;
}

}  // namespace moxtrellan::testkit
