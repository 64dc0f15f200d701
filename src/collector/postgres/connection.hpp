#pragma once
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <libpq-fe.h>
#include <tl/expected.hpp>

#include "collector/postgres/settings.hpp"

namespace moxtrellan::collector::postgres {

struct PgConnDeleter {
  void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
struct PgResultDeleter {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

// A failure of the client: one line, in the client's own words.
using ClientResult = tl::expected<void, std::string>;
template <typename T>
using ClientValue = tl::expected<T, std::string>;

// The one row of a query result, its values in binary form. A column is read by name
// as exactly one type; a missing column, a column of another type or a NULL is an
// error naming the column.
class Row {
 public:
  explicit Row(PgResultPtr result) : result_(std::move(result)) {}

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
  struct Value {
    std::string_view bytes;
    Oid type;
  };
  // The column's bytes and type once its name, type and value are checked.
  ClientValue<Value> raw(std::string_view column, std::initializer_list<Oid> types, std::string_view wanted) const;
  PgResultPtr result_;
};

// How long the client waits on the server.
struct ConnectionLimits {
  std::chrono::seconds connect_timeout{10};
  std::chrono::milliseconds query_timeout{30'000};  // from sending a query to its last result
};

// One client connection, without TLS.
class Connection {
 public:
  // Host, port, user, the password when there is one, and the database taken literally
  // (a database name is never read as a connection string). The error text never holds
  // the password.
  static ClientValue<Connection> open(const PostgresConfig& config, const ConnectionLimits& limits = {});

  // Runs a query with no parameters and expects exactly one row. A query that has no
  // answer within the limit fails with "query timed out after {} ms" and closes the
  // connection, so that a late answer can never be read as another query's.
  ClientValue<Row> query_one(const std::string& sql);
  // Whether the connection can no longer be used: the server closed it, the network
  // failed, or a query ran out of time.
  bool ended() const;
  bool timed_out() const { return timed_out_; }
  // The text of the last failed query (once the connection has ended: why it ended).
  const std::string& last_error() const { return last_error_; }

 private:
  Connection(PgConnPtr conn, std::optional<std::string> password, std::chrono::milliseconds query_timeout)
      : conn_(std::move(conn)), password_(std::move(password)), query_timeout_(query_timeout) {}
  std::string client_text(std::string_view raw) const;
  // The query's first result, its others dropped, waiting at most the query limit (after
  // which the connection is closed).
  ClientValue<PgResultPtr> exchange(const std::string& sql);
  ClientValue<Row> failed(std::string text);

  PgConnPtr conn_;  // null once closed after a time-out
  std::optional<std::string> password_;  // kept only to keep it out of error texts
  std::chrono::milliseconds query_timeout_;
  bool timed_out_ = false;
  std::string last_error_;
};

// A client message as one line: its lines trimmed and joined by single blanks, every
// occurrence of `secret` (when not empty) masked, then cut for the log (the server's own
// words can be long) with invalid UTF-8 replaced.
std::string one_line_client_text(std::string_view raw, const std::optional<std::string>& secret);

}  // namespace moxtrellan::collector::postgres
