#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/unique_fd.hpp"

namespace moxtrellan::testkit {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as it reached the server.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string version;
  FakeHeaders headers;  // in order, names as sent
  std::string body;     // decoded when it came chunked
  std::size_t connection = 0;  // which accepted connection (1, 2, ...) carried it
  std::chrono::steady_clock::time_point arrived;
  // Over TLS with client certificates required: the subject CN of the verified
  // client certificate (empty text when it has none); otherwise nullopt.
  std::optional<std::string> client_cert_cn;

  // The first value of a header (case-insensitive name), or nullptr.
  const std::string* header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  std::vector<std::string> header_names() const;
  // The target's path (before "?") and its query parameters, percent-decoded; a
  // parameter without "=" is left out, a repeated one keeps its last value.
  std::string path() const;
  std::map<std::string, std::string> query() const;
};

struct FakeResponse {
  enum class Action {
    Respond,             // head and body, then keep the connection open
    CloseWithoutAnswer,  // close the connection without writing anything
    HeadThenStall,       // head and `body`, then nothing more; framing promises more body
    Raw,                 // `body` as it stands, head included, then keep the connection open
  };
  Action action = Action::Respond;
  int status = 200;
  std::string reason;  // empty: the standard phrase
  FakeHeaders headers;  // Content-Length is added unless a framing header is given
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before answering
  bool close_after = false;             // close the connection after answering

  static FakeResponse text(int status, std::string body);
  static FakeResponse json(int status, std::string body);
  static FakeResponse close_without_answer();
  static FakeResponse head_then_stall(int status);
  static FakeResponse raw(std::string bytes);
};

struct FakeHttpServerOptions {
  // Listen on this Unix domain socket instead of 127.0.0.1 (removed on shutdown).
  std::string unix_socket_path{};
  // Speak TLS with this certificate (chain) and key, PEM texts; plain HTTP when empty.
  std::string tls_cert_pem{};
  std::string tls_key_pem{};
  // When set (TLS only): require a client certificate and verify it against these CAs.
  std::string tls_client_ca_pem{};
};

// A small HTTP/1.1 server for tests, on 127.0.0.1 port 0 (or a Unix socket), on
// its own thread. Answers come from the scripted queue first, then from the
// handler, else 200 with an empty body. Every request is recorded.
class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  FakeHttpServer();
  explicit FakeHttpServer(FakeHttpServerOptions options);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  void set_handler(Handler handler);
  void push_response(FakeResponse response);

  // "http://127.0.0.1:<port>" ("http://localhost" on a Unix socket), no trailing slash;
  // "https://127.0.0.1:<port>" in TLS mode.
  std::string url() const;
  // The same with the host name "localhost", for host-name verification.
  std::string localhost_url() const;
  std::uint16_t port() const { return port_; }

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t connections_accepted() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  using Fd = support::UniqueFd;
  struct Connection;
  struct TlsContext;

  void run();
  void accept_connections();
  void serve(Connection& connection, std::chrono::steady_clock::time_point now);
  FakeResponse answer_for(const RecordedRequest& request);

  FakeHttpServerOptions options_;
  std::unique_ptr<TlsContext> tls_;
  Fd listen_fd_;
  Fd wake_read_fd_;
  Fd wake_write_fd_;
  std::uint16_t port_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;  // server thread only
  std::size_t accepted_ = 0;                              // guarded by mutex_

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
  std::deque<FakeResponse> script_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace moxtrellan::testkit
