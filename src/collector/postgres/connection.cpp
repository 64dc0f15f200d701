#include "collector/postgres/connection.hpp"

#include <bit>
#include <vector>

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace moxtrellan::collector::postgres {

namespace {

// Type identifiers of the built-in types that the collector reads.
constexpr Oid bool_oid = 16;
constexpr Oid name_oid = 19;
constexpr Oid int8_oid = 20;
constexpr Oid int4_oid = 23;
constexpr Oid text_oid = 25;
constexpr Oid float8_oid = 701;
constexpr Oid bpchar_oid = 1042;
constexpr Oid varchar_oid = 1043;

std::string type_name(Oid type) {
  switch (type) {
    case bool_oid: return "bool";
    case name_oid: return "name";
    case int8_oid: return "int8";
    case 21: return "int2";
    case int4_oid: return "int4";
    case text_oid: return "text";
    case 700: return "float4";
    case float8_oid: return "float8";
    case bpchar_oid: return "bpchar";
    case varchar_oid: return "varchar";
    case 1700: return "numeric";
    default: return fmt::format("type {}", type);
  }
}

// Binary values are big-endian.
std::uint64_t read_be(std::string_view raw) {
  std::uint64_t value = 0;
  for (const char c : raw) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

void drop_notice(void*, const char*) {}

// How a column is named in messages: its quoted name, or its position when read by
// position.
std::string column_label(std::string_view column) {
  return column.empty() ? std::string("0") : fmt::format("\"{}\"", column);
}

}  // namespace

std::string one_line_client_text(std::string_view raw, const std::optional<std::string>& secret) {
  std::string text;
  std::size_t start = 0;
  while (start <= raw.size()) {
    auto end = raw.find('\n', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) {
      line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      if (!text.empty()) text += ' ';
      text += line;
    }
    start = end + 1;
  }
  if (secret && !secret->empty()) {
    for (auto at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 8)) {
      text.replace(at, secret->size(), "********");
    }
  }
  return support::to_utf8_lossy(text);
}

ClientValue<std::string_view> Row::raw(std::string_view column, std::initializer_list<Oid> types,
                                       std::string_view wanted) const {
  PGresult* res = result_.get();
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
  return std::string_view(PQgetvalue(res, 0, index), static_cast<std::size_t>(PQgetlength(res, 0, index)));
}

ClientValue<std::int32_t> Row::get_int4(std::string_view column) const {
  auto bytes = raw(column, {int4_oid}, "int4");
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  if (bytes->size() != 4) return tl::unexpected(fmt::format("column {}: malformed int4 value", column_label(column)));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(read_be(*bytes)));
}

ClientValue<std::int64_t> Row::get_int8(std::string_view column) const {
  auto bytes = raw(column, {int8_oid}, "int8");
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  if (bytes->size() != 8) return tl::unexpected(fmt::format("column {}: malformed int8 value", column_label(column)));
  return static_cast<std::int64_t>(read_be(*bytes));
}

ClientValue<double> Row::get_float8(std::string_view column) const {
  auto bytes = raw(column, {float8_oid}, "float8");
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  if (bytes->size() != 8) return tl::unexpected(fmt::format("column {}: malformed float8 value", column_label(column)));
  return std::bit_cast<double>(read_be(*bytes));
}

ClientValue<bool> Row::get_bool(std::string_view column) const {
  auto bytes = raw(column, {bool_oid}, "bool");
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  if (bytes->size() != 1) return tl::unexpected(fmt::format("column {}: malformed bool value", column_label(column)));
  return bytes->front() != 0;
}

ClientValue<std::string> Row::get_text(std::string_view column) const {
  auto bytes = raw(column, {text_oid, varchar_oid, bpchar_oid, name_oid}, "text");
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  if (!support::is_valid_utf8(*bytes)) {
    return tl::unexpected(fmt::format("column {}: text is not valid UTF-8", column_label(column)));
  }
  return std::string(*bytes);
}

ClientValue<Connection> Connection::open(const PostgresConfig& config) {
  const std::string port = std::to_string(config.port);
  std::vector<const char*> keys{"host", "port", "user", "dbname", "sslmode", "client_encoding"};
  std::vector<const char*> values{config.host.c_str(), port.c_str(), config.user.c_str(),
                                  config.database.c_str(), "disable", "UTF8"};
  if (config.password) {
    keys.push_back("password");
    values.push_back(config.password->c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0: the database name is a name, never a connection string.
  PgConnPtr conn(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!conn) return tl::unexpected(std::string("out of memory"));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return tl::unexpected(one_line_client_text(PQerrorMessage(conn.get()), config.password));
  }
  // Server notices would otherwise go to standard error.
  PQsetNoticeProcessor(conn.get(), drop_notice, nullptr);
  return Connection(std::move(conn), config.password);
}

std::string Connection::client_text(std::string_view raw) const { return one_line_client_text(raw, password_); }

ClientValue<Row> Connection::query_one(const std::string& sql) {
  // Binary results, so every value is read exactly as the server holds it.
  PgResultPtr result(PQexecParams(conn_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
  if (!result) return tl::unexpected(client_text(PQerrorMessage(conn_.get())));
  const auto status = PQresultStatus(result.get());
  if (status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR || status == PGRES_BAD_RESPONSE) {
    const char* severity = PQresultErrorField(result.get(), PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
    if (severity != nullptr && primary != nullptr) return tl::unexpected(client_text(fmt::format("{}: {}", severity, primary)));
    std::string text = client_text(PQresultErrorMessage(result.get()));
    if (text.empty()) text = client_text(PQerrorMessage(conn_.get()));
    if (text.empty()) text = "query failed";
    return tl::unexpected(std::move(text));
  }
  const int rows = status == PGRES_TUPLES_OK ? PQntuples(result.get()) : 0;
  if (rows != 1) return tl::unexpected(fmt::format("query returned {} rows where exactly one was expected", rows));
  return Row(std::move(result));
}

bool Connection::ended() const { return PQstatus(conn_.get()) == CONNECTION_BAD; }

}  // namespace moxtrellan::collector::postgres
