#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "collector/postgres/settings.hpp"

namespace moxtrellan::collector::postgres {

// A failure of the client: one line, in the client's own words.
using ClientResult = tl::expected<void, std::string>;
template <typename T>
using ClientValue = tl::expected<T, std::string>;

// The one row of a query result, its values in binary form. A column is read by name
// as exactly one type; a missing column, a column of another type or a NULL is an
// error naming the column.
class Row {
 public:
  Row(Row&&) noexcept;
  Row& operator=(Row&&) noexcept;
  ~Row();

  ClientValue<std::int32_t> get_int4(std::string_view column) const;
  ClientValue<std::int64_t> get_int8(std::string_view column) const;
  ClientValue<double> get_float8(std::string_view column) const;
  // int8, or numeric as a whole number (the fraction cut toward zero; out of range is an error).
  ClientValue<std::int64_t> get_int8_or_numeric(std::string_view column) const;
  // float8, or numeric as the nearest double.
  ClientValue<double> get_float8_or_numeric(std::string_view column) const;
  ClientValue<bool> get_bool(std::string_view column) const;
  // text, varchar, bpchar, name; the first column when `column` is empty.
  ClientValue<std::string> get_text(std::string_view column = {}) const;

 private:
  friend class PostgresConnection;
  struct Result;  // the client's result, owned
  explicit Row(std::unique_ptr<Result> result);
  std::unique_ptr<Result> result_;
};

// How long the client waits on the server.
struct ConnectionLimits {
  std::chrono::seconds connect_timeout{10};
  std::chrono::milliseconds query_timeout{30'000};  // from sending a query to its last result
};

// One client connection, without TLS.
class PostgresConnection {
 public:
  // Host, port, user, the password when there is one, and the database taken literally
  // (a database name is never read as a connection string). The error text never holds
  // the password. Once `stop` is requested no query starts (see query_one).
  static ClientValue<PostgresConnection> open(const PostgresConfig& config, const ConnectionLimits& limits = {},
                                              std::stop_token stop = {});

  PostgresConnection(PostgresConnection&&) noexcept;
  PostgresConnection& operator=(PostgresConnection&&) noexcept;
  ~PostgresConnection();

  // Runs a query with no parameters and expects exactly one row. A query that has no
  // answer within the limit fails with "query timed out after {} ms" and closes the
  // connection, so that a late answer can never be read as another query's. Once the stop
  // given to open() is requested, it sends nothing and fails with support::kAbandonedText;
  // the connection stays as it was.
  ClientValue<Row> query_one(const std::string& sql);
  // Whether the connection can no longer be used: the server closed it, the network
  // failed, or a query ran out of time.
  bool ended() const;
  // The same, once what the server sent while the connection was idle has been taken in,
  // without waiting: its end (an idle session let go, the server shut down), or an error
  // that ends the session (FATAL or PANIC; the connection is then closed). last_error()
  // then says why: the server's words when it sent an error ("FATAL: terminating
  // connection due to idle-session timeout"), else the client's.
  bool found_ended();
  // The text of the last failed query (once the connection has ended: why it ended).
  const std::string& last_error() const;

 private:
  struct State;
  explicit PostgresConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A client message as one line: its lines trimmed and joined by single blanks, every
// occurrence of `secret` (when not empty) masked, then cut for the log (the server's own
// words can be long) with invalid UTF-8 replaced.
std::string one_line_client_text(std::string_view raw, const std::optional<std::string>& secret);

}  // namespace moxtrellan::collector::postgres
