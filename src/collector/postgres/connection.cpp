#include "collector/postgres/connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <bit>
#include <cerrno>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "collector/postgres/numeric.hpp"
#include "support/abandoned.hpp"
#include "support/c_ptr.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::postgres {

namespace {

using PgConn = support::CPtr<PGconn, PQfinish>;
using PgResult = support::CPtr<PGresult, PQclear>;

// Type identifiers of the built-in types that the collector reads.
constexpr Oid kBoolOid = 16;
constexpr Oid kNameOid = 19;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kBpcharOid = 1042;
constexpr Oid kVarcharOid = 1043;
constexpr Oid kNumericOid = 1700;

std::string type_name(Oid type) {
  switch (type) {
    case kBoolOid: return "bool";
    case kNameOid: return "name";
    case kInt8Oid: return "int8";
    case 21: return "int2";
    case kInt4Oid: return "int4";
    case kTextOid: return "text";
    case 700: return "float4";
    case kFloat8Oid: return "float8";
    case kBpcharOid: return "bpchar";
    case kVarcharOid: return "varchar";
    case kNumericOid: return "numeric";
    default: return fmt::format("type {}", type);
  }
}

// Binary values are big-endian.
std::uint64_t read_be(std::string_view raw) {
  std::uint64_t value = 0;
  for (const char c : raw) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// How a column is named in messages: its quoted name, or its position when read by
// position.
std::string column_label(std::string_view column) {
  return column.empty() ? std::string("0") : fmt::format("\"{}\"", column);
}

}  // namespace

std::string one_line_client_text(std::string_view raw, const std::optional<std::string>& secret) {
  std::string text;
  for (std::string_view line : support::split_lines(raw)) {
    line = support::trim_blanks_and_line_breaks(line);
    if (line.empty()) continue;
    if (!text.empty()) text += ' ';
    text += line;
  }
  if (secret && !secret->empty()) {
    for (auto at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 8)) {
      text.replace(at, secret->size(), "********");
    }
  }
  return support::log_excerpt(text);
}

namespace {

// The bytes and type of a column's value in the one row of `res`.
struct Value {
  std::string_view bytes;
  Oid type;
};

// The column's value once its name, type and value are checked.
ClientValue<Value> column_value(const PGresult* res, std::string_view column, std::initializer_list<Oid> types,
                                std::string_view wanted) {
  int index = 0;
  if (!column.empty()) {
    index = PQfnumber(res, std::string(column).c_str());
    // PQfnumber folds unquoted names to lower case; a name must match as given.
    if (index >= 0 && std::string_view(PQfname(res, index)) != column) index = -1;
  } else if (PQnfields(res) < 1) {
    index = -1;
  }
  const std::string shown = column_label(column);
  if (index < 0) return tl::unexpected(fmt::format("column {} not found", shown));
  const Oid type = PQftype(res, index);
  bool accepted = false;
  for (const Oid t : types) accepted = accepted || t == type;
  if (!accepted) {
    return tl::unexpected(fmt::format("cannot read column {} of type {} as {}", shown, type_name(type), wanted));
  }
  if (PQgetisnull(res, 0, index) != 0) return tl::unexpected(fmt::format("column {} is NULL", shown));
  return Value{std::string_view(PQgetvalue(res, 0, index), static_cast<std::size_t>(PQgetlength(res, 0, index))),
               type};
}

ClientValue<std::int64_t> decode_int8(std::string_view bytes, std::string_view column) {
  if (bytes.size() != 8) return tl::unexpected(fmt::format("column {}: malformed int8 value", column_label(column)));
  return static_cast<std::int64_t>(read_be(bytes));
}

ClientValue<double> decode_float8(std::string_view bytes, std::string_view column) {
  if (bytes.size() != 8) return tl::unexpected(fmt::format("column {}: malformed float8 value", column_label(column)));
  return std::bit_cast<double>(read_be(bytes));
}

template <typename T>
ClientValue<T> named(tl::expected<T, std::string> value, std::string_view column) {
  if (!value) return tl::unexpected(fmt::format("column {}: {}", column_label(column), value.error()));
  return *value;
}

}  // namespace

struct Row::Result {
  PgResult handle;
};

Row::Row(std::unique_ptr<Result> result) : result_(std::move(result)) {}
Row::Row(Row&&) noexcept = default;
Row& Row::operator=(Row&&) noexcept = default;
Row::~Row() = default;

ClientValue<std::int32_t> Row::get_int4(std::string_view column) const {
  auto value = column_value(result_->handle.get(), column, {kInt4Oid}, "int4");
  if (!value) return tl::unexpected(std::move(value.error()));
  if (value->bytes.size() != 4) {
    return tl::unexpected(fmt::format("column {}: malformed int4 value", column_label(column)));
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(read_be(value->bytes)));
}

ClientValue<std::int64_t> Row::get_int8(std::string_view column) const {
  auto value = column_value(result_->handle.get(), column, {kInt8Oid}, "int8");
  if (!value) return tl::unexpected(std::move(value.error()));
  return decode_int8(value->bytes, column);
}

ClientValue<double> Row::get_float8(std::string_view column) const {
  auto value = column_value(result_->handle.get(), column, {kFloat8Oid}, "float8");
  if (!value) return tl::unexpected(std::move(value.error()));
  return decode_float8(value->bytes, column);
}

ClientValue<std::int64_t> Row::get_int8_or_numeric(std::string_view column) const {
  auto value = column_value(result_->handle.get(), column, {kInt8Oid, kNumericOid}, "int8");
  if (!value) return tl::unexpected(std::move(value.error()));
  if (value->type == kInt8Oid) return decode_int8(value->bytes, column);
  return named(numeric_to_i64(value->bytes), column);
}

ClientValue<double> Row::get_float8_or_numeric(std::string_view column) const {
  auto value = column_value(result_->handle.get(), column, {kFloat8Oid, kNumericOid}, "float8");
  if (!value) return tl::unexpected(std::move(value.error()));
  if (value->type == kFloat8Oid) return decode_float8(value->bytes, column);
  return named(numeric_to_f64(value->bytes), column);
}

ClientValue<bool> Row::get_bool(std::string_view column) const {
  auto value = column_value(result_->handle.get(), column, {kBoolOid}, "bool");
  if (!value) return tl::unexpected(std::move(value.error()));
  if (value->bytes.size() != 1) {
    return tl::unexpected(fmt::format("column {}: malformed bool value", column_label(column)));
  }
  return value->bytes.front() != 0;
}

ClientValue<std::string> Row::get_text(std::string_view column) const {
  auto value = column_value(result_->handle.get(), column, {kTextOid, kVarcharOid, kBpcharOid, kNameOid}, "text");
  if (!value) return tl::unexpected(std::move(value.error()));
  if (!support::is_valid_utf8(value->bytes)) {
    return tl::unexpected(fmt::format("column {}: text is not valid UTF-8", column_label(column)));
  }
  return std::string(value->bytes);
}

namespace {

// "{severity}: {primary message}" of an error or notice, when the server gave both.
std::optional<std::string> severity_and_message(const PGresult* result) {
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (severity == nullptr || primary == nullptr) return std::nullopt;
  return fmt::format("{}: {}", severity, primary);
}

// At most this many reads take in what came while the connection was idle; what a server
// that keeps sending has sent beyond them waits for the next query.
constexpr int kIdleReads = 16;

}  // namespace

struct PostgresConnection::State {
  PgConn conn;  // null once closed after a time-out, or after the server ended the session
  std::optional<std::string> password;  // kept only to keep it out of error texts
  std::chrono::milliseconds query_timeout;
  std::stop_token stop;
  std::string last_error;
  // The last error that the server sent outside a query: most often its word on why it ends
  // the session ("FATAL: terminating connection due to idle-session timeout").
  std::optional<std::string> idle_error;
  bool session_over = false;  // that error was FATAL or PANIC

  std::string client_text(std::string_view raw) const { return one_line_client_text(raw, password); }

  // libpq hands an error that the server sends outside a query to the notice receiver, as
  // a notice: the error is kept, notices are dropped (they would otherwise go to standard
  // error).
  static void receive_notice(void* arg, const PGresult* notice) {
    auto& state = *static_cast<State*>(arg);
    const char* given = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    const std::string_view severity = given != nullptr ? given : "";
    const bool over = severity == "FATAL" || severity == "PANIC";
    if (!over && severity != "ERROR") return;
    const auto text = severity_and_message(notice);
    state.idle_error = state.client_text(text ? *text : PQresultErrorMessage(notice));
    state.session_over = state.session_over || over;
  }

  ClientValue<Row> failed(std::string text) {
    last_error = text;
    return tl::unexpected(std::move(text));
  }

  // The query's first result, its others dropped, waiting at most the query limit (after
  // which the connection is closed).
  ClientValue<PgResult> exchange(const std::string& sql) {
    PGconn* raw = conn.get();
    const auto deadline = std::chrono::steady_clock::now() + query_timeout;
    // Waits until the socket is ready for `events`; false once the deadline has passed.
    const auto wait = [&](short events) {
      while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{PQsocket(raw), events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (n > 0 || (n < 0 && errno != EINTR)) return true;  // a socket error shows in the next call
      }
    };
    const auto client_error = [&] { return tl::unexpected(client_text(PQerrorMessage(raw))); };
    // No answer in time: the connection goes, and with it any answer still to come.
    const auto time_out = [&] {
      conn.reset();
      return tl::unexpected(fmt::format("query timed out after {} ms", query_timeout.count()));
    };

    // Binary results, so every value is read exactly as the server holds it.
    if (PQsendQueryParams(raw, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) != 1) return client_error();
    while (true) {
      const int flushed = PQflush(raw);
      if (flushed == 0) break;
      if (flushed < 0) return client_error();
      if (!wait(POLLIN | POLLOUT)) return time_out();
      // The server may answer (an error, say) before it has read the whole query.
      if (PQconsumeInput(raw) == 0) return client_error();
    }
    PgResult first;
    while (true) {
      while (PQisBusy(raw) != 0) {
        if (!wait(POLLIN)) return time_out();
        if (PQconsumeInput(raw) == 0) break;  // the connection failed: PQgetResult reports it
      }
      PgResult next(PQgetResult(raw));
      if (!next) break;
      if (!first) first = std::move(next);
    }
    if (!first) return client_error();
    return first;
  }
};

PostgresConnection::PostgresConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
PostgresConnection::PostgresConnection(PostgresConnection&&) noexcept = default;
PostgresConnection& PostgresConnection::operator=(PostgresConnection&&) noexcept = default;
PostgresConnection::~PostgresConnection() = default;

ClientValue<PostgresConnection> PostgresConnection::open(const PostgresConfig& config, const ConnectionLimits& limits,
                                                         std::stop_token stop) {
  const std::string port = std::to_string(config.port);
  const std::string connect_timeout = std::to_string(limits.connect_timeout.count());
  std::vector<const char*> keys{"host", "port", "user", "dbname", "sslmode", "client_encoding", "connect_timeout"};
  std::vector<const char*> values{config.host.c_str(),     port.c_str(), config.user.c_str(), config.database.c_str(),
                                  "disable", "UTF8", connect_timeout.c_str()};
  if (config.password) {
    keys.push_back("password");
    values.push_back(config.password->c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0: the database name is a name, never a connection string.
  PgConn conn(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!conn) return tl::unexpected(std::string("out of memory"));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return tl::unexpected(one_line_client_text(PQerrorMessage(conn.get()), config.password));
  }
  // Sending never blocks: every wait on the socket is bounded by the query limit.
  if (PQsetnonblocking(conn.get(), 1) != 0) {
    return tl::unexpected(one_line_client_text(PQerrorMessage(conn.get()), config.password));
  }
  auto state = std::make_unique<State>(
      State{std::move(conn), config.password, limits.query_timeout, std::move(stop), {}, {}, false});
  PQsetNoticeReceiver(state->conn.get(), &State::receive_notice, state.get());
  return PostgresConnection(std::move(state));
}

ClientValue<Row> PostgresConnection::query_one(const std::string& sql) {
  State& s = *state_;
  if (!s.conn) return s.failed(s.last_error);
  if (s.stop.stop_requested()) return support::abandoned();
  auto exchanged = s.exchange(sql);
  if (!exchanged) return s.failed(std::move(exchanged.error()));
  const PGresult* result = exchanged->get();
  const auto status = PQresultStatus(result);
  if (status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR || status == PGRES_BAD_RESPONSE) {
    if (const auto text = severity_and_message(result)) return s.failed(s.client_text(*text));
    std::string text = s.client_text(PQresultErrorMessage(result));
    if (text.empty()) text = s.client_text(PQerrorMessage(s.conn.get()));
    if (text.empty()) text = "query failed";
    return s.failed(std::move(text));
  }
  const int rows = status == PGRES_TUPLES_OK ? PQntuples(result) : 0;
  if (rows != 1) return s.failed(fmt::format("query returned {} rows where exactly one was expected", rows));
  return Row(std::make_unique<Row::Result>(Row::Result{std::move(*exchanged)}));
}

bool PostgresConnection::found_ended() {
  State& s = *state_;
  if (ended()) return true;
  PGconn* raw = s.conn.get();
  for (int read = 0; read < kIdleReads && PQstatus(raw) == CONNECTION_OK; ++read) {
    pollfd p{PQsocket(raw), POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nothing waiting (a socket error shows in the next query)
    const bool taken = PQconsumeInput(raw) != 0;  // the server's end makes the connection bad
    // Parsing hands an error that came to the notice receiver.
    (void)PQisBusy(raw);
    if (!taken) break;
  }
  if (!s.session_over && PQstatus(raw) == CONNECTION_OK) return false;
  s.last_error = s.idle_error ? *s.idle_error : s.client_text(PQerrorMessage(raw));
  s.conn.reset();  // the server is closing it, if it has not yet
  return true;
}

bool PostgresConnection::ended() const { return !state_->conn || PQstatus(state_->conn.get()) == CONNECTION_BAD; }

const std::string& PostgresConnection::last_error() const { return state_->last_error; }

}  // namespace moxtrellan::collector::postgres
