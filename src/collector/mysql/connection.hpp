#pragma once
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "collector/mysql/query_result.hpp"
#include "collector/mysql/settings.hpp"

namespace moxtrellan::collector::mysql {

// One client connection over TCP. Errors are the client's own texts; none of them
// carries the password.
class MysqlConnection {
 public:
  // Connects with the settings' host, port, account and database.
  static tl::expected<MysqlConnection, std::string> open(const MysqlConfig& config);

  MysqlConnection(MysqlConnection&&) noexcept;
  MysqlConnection& operator=(MysqlConnection&&) noexcept;
  ~MysqlConnection();

  // Runs one statement and returns all its rows (none for a statement without a result).
  tl::expected<QueryResult, std::string> query(std::string_view sql);
  // Whether the server still answers on this connection.
  bool ping();

 private:
  struct State;  // the client's handle, owned
  explicit MysqlConnection(std::unique_ptr<State> state);
  std::string last_error() const;

  std::unique_ptr<State> state_;
};

// Hands out one connection at a time. The connection stays open between uses; a new one
// is opened when there is none or the one held no longer answers.
class MysqlPool {
 public:
  explicit MysqlPool(MysqlConfig config) : config_(std::move(config)) {}

  // The connection to use now, valid until the next call; or the client's error. Once
  // `stop` is requested it neither pings nor opens a connection, also when the ping under
  // way failed: the error is then support::kAbandonedText.
  tl::expected<MysqlConnection*, std::string> take(const std::stop_token& stop = {});
  // Closes the connection held, if any.
  void disconnect() { connection_.reset(); }

  const MysqlConfig& config() const { return config_; }

 private:
  MysqlConfig config_;
  std::optional<MysqlConnection> connection_;
};

}  // namespace moxtrellan::collector::mysql
