#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "testkit/agent_process.hpp"
#include "testkit/child_server.hpp"

namespace moxtrellan::testkit {

// A MariaDB server of its own for a test suite: a data directory in a temporary folder,
// listening on 127.0.0.1 at a free port and on a local socket beside the data. The
// server's root account logs in over that socket only; tests create their own accounts
// with passwords. Stopped when the object goes.
//
// The system tables are created once per machine and kept as a template in the
// temporary folder (installing them is the slow part); each server starts from a copy.
class MariadbServer {
 public:
  // Why no server can be started here (a program is missing), or nullopt.
  static std::optional<std::string> missing_programs();
  // Creates the data directory and starts the server; waits (bounded) until it answers.
  static tl::expected<std::unique_ptr<MariadbServer>, std::string> start();

  ~MariadbServer();
  MariadbServer(const MariadbServer&) = delete;
  MariadbServer& operator=(const MariadbServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Runs SQL statements as root; the result rows come back tab-separated, one per line.
  tl::expected<std::string, std::string> sql(const std::string& statements) const;
  // Stops the server (every connection is lost); bounded.
  tl::expected<void, std::string> stop();
  // Starts it again on the same port and data.
  tl::expected<void, std::string> restart();

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  // Use start().
  explicit MariadbServer(Token) {}

 private:
  tl::expected<void, std::string> launch();
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  std::filesystem::path socket_path() const { return dir_.path() / "mysqld.sock"; }
  std::filesystem::path error_log() const { return dir_.path() / "error.log"; }

  TempDir dir_;
  std::uint16_t port_ = 0;
  ChildServer process_;
};

}  // namespace moxtrellan::testkit
