/*
 * Opens and queries a MySQL or MariaDB server through the C client library, and keeps one reusable
 * connection in MysqlPool. open checks the settings, initialises the client library once per
 * process, configures a handle and connects. The handle is set to TCP only, no local file loading,
 * restricted authentication, utf8mb4 and fixed timeouts. query runs one statement and copies its
 * whole result into strings, and last_error turns the client's message into a bounded log excerpt.
 * MysqlPool::take pings the kept connection before handing it out and reopens it when the ping
 * fails, unless a stop was requested.
 */
#include "collector/mysql/connection.hpp"

#include <mysql.h>

#include <mutex>

#include <fmt/format.h>

#include "support/abandoned.hpp"
#include "support/c_ptr.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::mysql {

namespace {

// Authentication methods that never hand the password to the server as plain text.
constexpr const char* kAllowedAuth = "mysql_native_password,caching_sha2_password,sha256_password,client_ed25519";
// Seconds. The read and write timeouts make a call to a server that stops answering fail instead
// of blocking indefinitely.
constexpr unsigned int kConnectTimeoutSeconds = 10;
constexpr unsigned int kReadWriteTimeoutSeconds = 30;

// mysql_library_init is not thread-safe, so call_once runs it exactly once, even when the first
// opens race.
void init_client_library() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// The client takes C strings: a text with a NUL in it would silently be cut short.
std::optional<std::string> check_text(std::string_view what, const std::string& text) {
  // A password such as "ab\0c" would otherwise reach the server as "ab". The error names the
  // field, never its value.
  if (text.find('\0') != std::string::npos) return fmt::format("{} contains a NUL character", what);
  return std::nullopt;
}

}  // namespace

// The handle lives inside State, which is defined only in this file, and CPtr pairs it with
// mysql_close.
struct MysqlConnection::State {
  support::CPtr<MYSQL, mysql_close> handle;
};

MysqlConnection::MysqlConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves are defaulted here, where State is complete. A moved-from connection has a null
// state_, so none of its methods may be called.
MysqlConnection::MysqlConnection(MysqlConnection&&) noexcept = default;
MysqlConnection& MysqlConnection::operator=(MysqlConnection&&) noexcept = default;
MysqlConnection::~MysqlConnection() = default;

tl::expected<MysqlConnection, std::string> MysqlConnection::open(const MysqlConfig& config) {
  // The database name is resolved before the checks so that a default name is checked for NUL too.
  const std::string database = config.database_or_default();
  if (config.host.empty()) return tl::unexpected(std::string("host is empty"));
  for (auto problem : {check_text("host", config.host), check_text("user", config.user),
                       check_text("password", config.password), check_text("database", database)}) {
    if (problem) return tl::unexpected(std::move(*problem));
  }

  init_client_library();
  // The handle is owned from the start, so every early return below closes it.
  support::CPtr<MYSQL, mysql_close> handle(mysql_init(nullptr));
  if (!handle) return tl::unexpected(std::string("cannot allocate a client handle"));

  // Always TCP, also for "localhost"; no local files for the server to ask for; no
  // password sent as plain text.
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  const unsigned int no_local_files = 0;
  mysql_optionsv(handle.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(handle.get(), MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  mysql_optionsv(handle.get(), MARIADB_OPT_RESTRICTED_AUTH, kAllowedAuth);
  mysql_optionsv(handle.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
  mysql_optionsv(handle.get(), MYSQL_OPT_READ_TIMEOUT, &kReadWriteTimeoutSeconds);
  mysql_optionsv(handle.get(), MYSQL_OPT_WRITE_TIMEOUT, &kReadWriteTimeoutSeconds);

  // The connection is built before connecting so that last_error can read the handle's message. On
  // failure it is destroyed on return, which closes the handle.
  MysqlConnection connection(std::make_unique<State>(State{std::move(handle)}));
  MYSQL* mysql = connection.state_->handle.get();
  // No socket path and no client flags are passed. A port of 0 lets the client library use its
  // default port.
  if (mysql_real_connect(mysql, config.host.c_str(), config.user.c_str(), config.password.c_str(), database.c_str(),
                         config.port, nullptr, 0) == nullptr) {
    return tl::unexpected(connection.last_error());
  }
  return connection;
}

std::string MysqlConnection::last_error() const {
  MYSQL* mysql = state_->handle.get();
  const char* text = mysql_error(mysql);
  // An empty message falls back to "client error" followed by the numeric code.
  if (text == nullptr || *text == '\0') return fmt::format("client error {}", mysql_errno(mysql));
  // Often the server's own words: bounded, and valid UTF-8, as every outside text in a log line.
  return support::log_excerpt(text);
}

tl::expected<QueryResult, std::string> MysqlConnection::query(std::string_view sql) {
  MYSQL* mysql = state_->handle.get();
  // The SQL text is passed with its length, so it need not be NUL-terminated.
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) return tl::unexpected(last_error());

  // mysql_store_result reads the whole result set into client memory. It returns null both for a
  // statement without a result set (field count 0, which gives an empty QueryResult) and for a
  // failed read (an error).
  const support::CPtr<MYSQL_RES, mysql_free_result> res(mysql_store_result(mysql));
  QueryResult result;
  if (!res) {
    if (mysql_field_count(mysql) == 0) return result;
    return tl::unexpected(last_error());
  }

  const unsigned int width = mysql_num_fields(res.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
  result.columns.reserve(width);
  for (unsigned int i = 0; i < width; ++i) result.columns.emplace_back(fields[i].name, fields[i].name_length);

  result.rows.reserve(mysql_num_rows(res.get()));
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    // The lengths keep cell copies exact even for data that holds NUL bytes. A SQL NULL becomes an
    // empty optional, which differs from an empty string.
    const unsigned long* lengths = mysql_fetch_lengths(res.get());
    std::vector<Cell> cells;
    cells.reserve(width);
    for (unsigned int i = 0; i < width; ++i) {
      if (row[i] == nullptr) {
        cells.emplace_back(std::nullopt);
      } else {
        cells.emplace_back(std::string(row[i], lengths[i]));
      }
    }
    result.rows.push_back(std::move(cells));
  }
  return result;
}

// A server that cannot be reached gives false. The ping is bounded by the timeouts set in open.
bool MysqlConnection::ping() { return mysql_ping(state_->handle.get()) == 0; }

// The returned pointer refers into the pool and stays valid only until a later take resets a dead
// connection. A failed open leaves the pool empty, so the next call tries again.
tl::expected<MysqlConnection*, std::string> MysqlPool::take(const std::stop_token& stop) {
  if (stop.stop_requested()) return support::abandoned();
  if (connection_ && !connection_->ping()) connection_.reset();
  // A ping cut short by the stop (the server was slow to answer) opens no new connection.
  if (stop.stop_requested()) return support::abandoned();
  if (!connection_) {
    auto opened = MysqlConnection::open(config_);
    if (!opened) return tl::unexpected(std::move(opened.error()));
    connection_.emplace(std::move(*opened));
  }
  return &*connection_;
}

}  // namespace moxtrellan::collector::mysql
