#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "testkit/agent_process.hpp"

namespace moxtrellan::testkit {

// A PostgreSQL 15 server of its own for a test suite: a fresh cluster in a temporary
// directory owned by the postgres user, listening on 127.0.0.1 at a free port (and on a
// local socket in the same directory). Host logins use password authentication (MD5 or
// SCRAM, as the role's password is stored); the superuser "postgres" logs in over the
// local socket without one. Stopped when the object goes.
class PostgresServer {
 public:
  // The folder of initdb, pg_ctl and postgres, or nullopt when PostgreSQL 15 is missing.
  static std::optional<std::filesystem::path> bin_dir();
  // Creates and starts the cluster; waits (bounded) until it accepts connections.
  static tl::expected<std::unique_ptr<PostgresServer>, std::string> start();

  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int port() const { return port_; }
  // The directory of the server's local socket.
  std::string socket_dir() const { return dir_.path().string(); }

  // Runs SQL statements as the superuser.
  tl::expected<void, std::string> execute(const std::string& sql) const;
  // A login role whose password is stored as `encryption` ("scram-sha-256" or "md5").
  tl::expected<void, std::string> create_role(const std::string& name, const std::string& password,
                                              const std::string& encryption = "scram-sha-256") const;
  // Stops the server and starts it again on the same port (every connection is lost).
  tl::expected<void, std::string> restart();
  // Freezes every process of the server (SIGSTOP) and lets them go on (SIGCONT):
  // connections stay open, nothing is answered meanwhile.
  void pause() const;
  void resume() const;

  // A streaming replica of this server, made with `pg_basebackup -R` over 127.0.0.1 as
  // `user`, a role with REPLICATION, on a free port of its own.
  tl::expected<std::unique_ptr<PostgresServer>, std::string> start_replica(const std::string& user,
                                                                           const std::string& password) const;

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  // Use start().
  PostgresServer(Token, std::filesystem::path bin) : bin_(std::move(bin)) {}

 private:
  // An object with its own directory, owned by the user that runs the server.
  static tl::expected<std::unique_ptr<PostgresServer>, std::string> prepare();
  // Starts the cluster in data_dir() on a free port (a few tries), its socket in our directory.
  tl::expected<void, std::string> launch();
  tl::expected<void, std::string> run_tool(const std::string& tool, const std::vector<std::string>& args) const;
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  // The postmaster and its children.
  std::vector<pid_t> server_processes() const;

  std::filesystem::path bin_;
  TempDir dir_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace moxtrellan::testkit
