/*
 * Runs a private PostgreSQL 15 cluster for tests by driving the server's own command-line tools.
 * prepare makes an object with a temporary directory, handed to the postgres user when running as
 * root. start then runs initdb, writes pg_hba.conf and postgresql.conf, and calls launch to start
 * pg_ctl on a free loopback port; start_replica fills the data directory with pg_basebackup
 * instead. Every tool goes through run_tool, which switches to the postgres user under root and
 * adds server.log to failures. pause and resume signal the postmaster and its children, and the
 * destructor stops the server only after a successful launch.
 */
#include "collector/postgres/postgres_server.hpp"
#include "testkit/loopback_port.hpp"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "support/c_ptr.hpp"
#include "support/process.hpp"
#include "testkit/child_server.hpp"

namespace moxtrellan::testkit {

namespace {

using PgConnPtr = support::CPtr<PGconn, PQfinish>;
using PgResultPtr = support::CPtr<PGresult, PQclear>;

// The stream state is checked only after close, so a failed open, write or flush all give the same
// error naming the path.
tl::expected<void, std::string> append_file(const std::filesystem::path& path, const std::string& text,
                                            bool truncate = false) {
  std::ofstream out(path, truncate ? std::ios::trunc : std::ios::app);
  out << text;
  out.close();
  // close flushes the buffer, so a write error that only shows on flush is caught here too.
  if (!out) return tl::unexpected("cannot write " + path.string());
  return {};
}

}  // namespace

// All three tools must be executable in the fixed directory; if any one is missing, the result is
// nullopt.
std::optional<std::filesystem::path> PostgresServer::bin_dir() {
  const std::filesystem::path dir = "/usr/lib/postgresql/15/bin";
  for (const char* tool : {"initdb", "pg_ctl", "postgres"}) {
    if (::access((dir / tool).c_str(), X_OK) != 0) return std::nullopt;
  }
  return dir;
}

tl::expected<void, std::string> PostgresServer::run_tool(const std::string& tool,
                                                         const std::vector<std::string>& args) const {
  // The server refuses to run as root: the tools then run as the postgres user.
  std::string program = (bin_ / tool).string();
  // Under root, the arguments become "-u postgres -- <bin>/<tool> args…" and runuser becomes the
  // program. For example, initdb -D d turns into runuser -u postgres -- <bin>/initdb -D d.
  std::vector<std::string> argv = args;
  if (::geteuid() == 0) {
    argv.insert(argv.begin(), {"-u", "postgres", "--", program});
    // Looks runuser up by name and falls back to /sbin/runuser when the lookup finds nothing.
    program = find_program({"runuser"}).value_or("/sbin/runuser").string();
  }
  support::ProcessOptions options;
  // This bound is longer than the 60 second waits given to pg_ctl, so pg_ctl's own timeout reports
  // first.
  options.time_limit = std::chrono::seconds(90);
  const auto result = support::run_program(program, argv, options);
  if (!result) return tl::unexpected(fmt::format("{} could not run: {}", tool, result.error().message()));
  // Failing to spawn the tool and the tool exiting nonzero give different messages; the second
  // carries stdout, stderr and the whole server log.
  if (!result->exited_with(0)) {
    return tl::unexpected(
        fmt::format("{} failed: {}{}\n{}", tool, result->out, result->err, read_file(dir_.path() / "server.log")));
  }
  return {};
}

tl::expected<std::unique_ptr<PostgresServer>, std::string> PostgresServer::prepare() {
  const auto bin = bin_dir();
  if (!bin) return tl::unexpected(std::string("PostgreSQL 15 is not installed"));
  // Token is private, so only members can build the object even though the constructor is public.
  auto server = std::make_unique<PostgresServer>(Token{}, *bin);
  const auto& dir = server->dir_.path();
  // initdb runs as postgres under root and must create data/ inside this directory, so the
  // directory is given to that user first.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr) return tl::unexpected(std::string("no postgres user"));
    if (::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) return tl::unexpected("cannot chown " + dir.string());
  }
  return server;
}

tl::expected<void, std::string> PostgresServer::launch() {
  const auto& dir = dir_.path();
  const auto socket_dir = fmt::format("unix_socket_directories = '{}'\n", dir.string());
  // Appended once, before the retry loop; the socket path does not change between attempts.
  if (auto r = append_file(data_dir() / "postgresql.conf", socket_dir); !r) return r;
  // Another process may take the chosen port before the server binds it: try again.
  std::string last_error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = static_cast<int>(free_loopback_port());
    // Each attempt appends another port line; PostgreSQL takes the last setting of a parameter in
    // the file, so the newest port wins.
    if (auto r = append_file(data_dir() / "postgresql.conf", fmt::format("port = {}\n", port_)); !r) return r;
    auto started = run_tool("pg_ctl", {"-D", data_dir().string(), "-l", (dir / "server.log").string(), "-w", "-t",
                                       "60", "start"});
    if (started) {
      // Set only on success, so the destructor never runs pg_ctl stop for a server that did not
      // start.
      running_ = true;
      return {};
    }
    last_error = started.error();
  }
  // After three failed attempts, only the error of the last one is reported.
  return tl::unexpected(last_error);
}

tl::expected<std::unique_ptr<PostgresServer>, std::string> PostgresServer::start() {
  auto server = prepare();
  if (!server) return server;
  // Trust authentication is set here only as the initial default; the pg_hba.conf written next
  // replaces it.
  if (auto r = (*server)->run_tool("initdb", {"-D", (*server)->data_dir().string(), "-U", "postgres", "-A", "trust",
                                              "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"});
      !r) {
    return tl::unexpected(r.error());
  }
  const std::string hba =
      "local all all trust\n"
      "host all postgres 127.0.0.1/32 reject\n"
      "host all all 127.0.0.1/32 md5\n"
      "host replication all 127.0.0.1/32 md5\n";
  // truncate replaces the file initdb wrote rather than adding rules after its own.
  if (auto r = append_file((*server)->data_dir() / "pg_hba.conf", hba, true); !r) return tl::unexpected(r.error());
  // Durability is switched off for speed; max_connections is kept small.
  const std::string conf =
      "listen_addresses = '127.0.0.1'\nfsync = off\nfull_page_writes = off\n"
      "synchronous_commit = off\nmax_connections = 30\nshared_buffers = 16MB\n";
  if (auto r = append_file((*server)->data_dir() / "postgresql.conf", conf); !r) return tl::unexpected(r.error());
  if (auto r = (*server)->launch(); !r) return tl::unexpected(r.error());
  return server;
}

tl::expected<std::unique_ptr<PostgresServer>, std::string> PostgresServer::start_replica(
    const std::string& user, const std::string& password) const {
  auto replica = prepare();
  // The prepare error already has the right type and is returned as it is.
  if (!replica) return replica;
  // -R writes the connection settings, password included, for the replica to stream with.
  const std::string source =
      fmt::format("host=127.0.0.1 port={} user={} password={} dbname=replication", port_, user, password);
  if (auto r = (*replica)->run_tool("pg_basebackup", {"-d", source, "-D", (*replica)->data_dir().string(), "-R",
                                                      "-X", "stream", "--no-sync"});
      !r) {
    return tl::unexpected(r.error());
  }
  // The replica's postgresql.conf is a copy of the primary's, so launch's appended socket
  // directory and port lines override the copied ones.
  if (auto r = (*replica)->launch(); !r) return tl::unexpected(r.error());
  return replica;
}

std::vector<pid_t> PostgresServer::server_processes() const {
  std::vector<pid_t> pids;
  std::ifstream pid_file(data_dir() / "postmaster.pid");
  pid_t postmaster = 0;
  // A missing or unreadable postmaster.pid, or a pid that is not positive, gives an empty list.
  if (!(pid_file >> postmaster) || postmaster <= 0) return pids;
  pids.push_back(postmaster);
  // The postmaster comes first in the list; the children follow in /proc order.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Skips /proc entries that are not process ids, such as self or sys.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    const std::string stat = read_file(entry.path() / "stat");
    // The last ')' is used because the command name may contain ')'. For example, "12 (a) b) S 99
    // …" leaves " S 99 …", giving state S and parent 99.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    // Only direct children of the postmaster are collected.
    if (rest >> state >> parent && parent == postmaster) pids.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return pids;
}

void PostgresServer::pause() const {
  // The postmaster first, so that it starts no new process meanwhile.
  for (const pid_t pid : server_processes()) ::kill(pid, SIGSTOP);
}

void PostgresServer::resume() const {
  // Uses the same list as pause, so the same processes get SIGCONT.
  for (const pid_t pid : server_processes()) ::kill(pid, SIGCONT);
}

PostgresServer::~PostgresServer() {
  if (!running_) return;
  resume();  // a paused server could not stop
  (void)run_tool("pg_ctl", {"-D", data_dir().string(), "-m", "immediate", "-w", "stop"});
}

tl::expected<void, std::string> PostgresServer::restart() {
  // postgresql.conf is untouched, so the server comes back on the same port; fast mode ends open
  // sessions.
  return run_tool("pg_ctl", {"-D", data_dir().string(), "-l", (dir_.path() / "server.log").string(), "-m",
                             "fast", "-w", "-t", "60", "restart"});
}

// Each call opens a new connection as postgres over the local socket and closes it on return.
tl::expected<void, std::string> PostgresServer::execute(const std::string& sql) const {
  const std::string port = std::to_string(port_);
  const std::string host = socket_dir();
  const char* keys[] = {"host", "port", "user", "dbname", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), "postgres", "postgres", nullptr};
  PgConnPtr conn(PQconnectdbParams(keys, values, 0));
  // A null connection means libpq could not allocate one, so there is no connection to ask for a
  // message.
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    return tl::unexpected(std::string(conn ? PQerrorMessage(conn.get()) : "out of memory"));
  }
  PgResultPtr result(PQexec(conn.get(), sql.c_str()));
  // A null result counts as a fatal error; the text then comes from the connection.
  const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return tl::unexpected(std::string(PQerrorMessage(conn.get())));
  }
  return {};
}

tl::expected<void, std::string> PostgresServer::create_role(const std::string& name, const std::string& password,
                                                            const std::string& encryption) const {
  // Both statements go in one PQexec call on one session, so the SET applies to the CREATE ROLE
  // that follows it.
  return execute(fmt::format("SET password_encryption = '{}'; CREATE ROLE \"{}\" LOGIN PASSWORD '{}'", encryption,
                             name, password));
}

}  // namespace moxtrellan::testkit
