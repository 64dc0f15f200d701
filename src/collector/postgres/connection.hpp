#pragma once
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
  ClientValue<bool> get_bool(std::string_view column) const;
  // text, varchar, bpchar, name; the first column when `column` is empty.
  ClientValue<std::string> get_text(std::string_view column = {}) const;

 private:
  // The column's bytes once its name, type and value are checked.
  ClientValue<std::string_view> raw(std::string_view column, std::initializer_list<Oid> types,
                                    std::string_view wanted) const;
  PgResultPtr result_;
};

// One client connection, made once, without TLS.
class Connection {
 public:
  // Host, port, user, the password when there is one, and the database taken literally
  // (a database name is never read as a connection string). The error text never holds
  // the password.
  static ClientValue<Connection> open(const PostgresConfig& config);

  // Runs a query with no parameters and expects exactly one row.
  ClientValue<Row> query_one(const std::string& sql);
  // Whether the connection has ended (the server closed it or the network failed).
  bool ended() const;

 private:
  Connection(PgConnPtr conn, std::optional<std::string> password)
      : conn_(std::move(conn)), password_(std::move(password)) {}
  std::string client_text(std::string_view raw) const;

  PgConnPtr conn_;
  std::optional<std::string> password_;  // kept only to keep it out of error texts
};

// A client message as one line: its lines trimmed and joined by single blanks, invalid
// UTF-8 replaced, and every occurrence of `secret` (when not empty) masked.
std::string one_line_client_text(std::string_view raw, const std::optional<std::string>& secret);

}  // namespace moxtrellan::collector::postgres
