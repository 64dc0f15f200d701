#include "testkit/fake_http_server.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/http_status.hpp"
#include "support/text.hpp"
#include "testkit/fake_tls.hpp"

namespace moxtrellan::testkit {
namespace {

using Clock = std::chrono::steady_clock;
// 256 << 20 is 268435456 bytes (256 MiB), the limit both for a declared Content-Length and for
// bytes buffered while a request is still incomplete.
constexpr std::size_t kMaxRequestBytes = std::size_t{256} << 20;

using support::equals_ignore_case;
using support::trim_blanks;

// Returns the value of the first header whose name matches case-insensitively, or null when none
// does, so a repeated header yields its first value.
const std::string* find_header(const FakeHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return &value;
  }
  return nullptr;
}

// Reads errno when called, so it must run straight after the failing system call, before anything
// else can change errno.
[[noreturn]] void fail(std::string_view what) {
  throw std::runtime_error(fmt::format("fake HTTP server: {}: {}", what, std::strerror(errno)));
}

// Incomplete means more bytes may finish the request; Bad makes serve() answer 400 and close the
// connection.
enum class Parse { Incomplete, Complete, Bad };

// Decodes a chunked body starting at `pos`; on success sets `end` past the final CRLF.
Parse decode_chunked(std::string_view data, std::size_t pos, std::string& body, std::size_t& end) {
  // Size lines are hex with an optional ";extension" that is cut off before parsing. For example
  // "5\r\nhello\r\n0\r\n\r\n" appends "hello", reads the zero size, finds the empty line, and sets
  // `end` past it. Trailer fields are skipped and never recorded.
  body.clear();
  while (true) {
    const auto line_end = data.find("\r\n", pos);
    if (line_end == std::string_view::npos) return Parse::Incomplete;
    auto size_text = data.substr(pos, line_end - pos);
    size_text = trim_blanks(size_text.substr(0, size_text.find(';')));
    std::size_t size = 0;
    const auto [ptr, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (ec != std::errc() || ptr != size_text.data() + size_text.size()) return Parse::Bad;
    pos = line_end + 2;
    if (size == 0) {
      // Trailer fields, then an empty line.
      while (true) {
        const auto trailer_end = data.find("\r\n", pos);
        if (trailer_end == std::string_view::npos) return Parse::Incomplete;
        const bool last = trailer_end == pos;
        pos = trailer_end + 2;
        if (last) {
          end = pos;
          return Parse::Complete;
        }
      }
    }
    // The chunk data and its closing CRLF must both be buffered before they are checked; anything
    // other than CRLF after the data makes the request Bad.
    if (data.size() < pos + size + 2) return Parse::Incomplete;
    if (data.substr(pos + size, 2) != "\r\n") return Parse::Bad;
    body.append(data.substr(pos, size));
    pos += size + 2;
  }
}

// Reads one request from the front of `data`; on success sets `consumed`.
Parse parse_request(std::string_view data, RecordedRequest& request, std::size_t& consumed, bool& expects_continue) {
  // Cleared up front so that the flag is set only when the request is still waiting for its body.
  expects_continue = false;
  const auto head_end = data.find("\r\n\r\n");
  // A head still unterminated after 1 MiB is treated as Bad, not waited on.
  if (head_end == std::string_view::npos) return data.size() > (1u << 20) ? Parse::Bad : Parse::Incomplete;
  // Keeps the CRLF of the last header line, so every line in the header loop ends with a CRLF it
  // can find.
  const std::string_view head = data.substr(0, head_end + 2);

  auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first = request_line.find(' ');
  const auto last = request_line.rfind(' ');
  // The request line needs at least two spaces; for "GET /a?b=1 HTTP/1.1" the first is at 3 and
  // the last at 10, giving target "/a?b=1". A target that contains spaces stays whole because the
  // version is taken after the last space.
  if (first == std::string_view::npos || first == last) return Parse::Bad;
  request.method = std::string(request_line.substr(0, first));
  request.target = std::string(request_line.substr(first + 1, last - first - 1));
  request.version = std::string(request_line.substr(last + 1));
  request.headers.clear();
  for (auto pos = line_end + 2; pos < head.size(); pos = line_end + 2) {
    line_end = head.find("\r\n", pos);
    const auto line = head.substr(pos, line_end - pos);
    const auto colon = line.find(':');
    // A header line without a colon, or with an empty name, makes the whole request Bad.
    if (colon == std::string_view::npos || colon == 0) return Parse::Bad;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  }

  const std::size_t body_start = head_end + 4;
  const auto* encoding = find_header(request.headers, "Transfer-Encoding");
  const auto* length_text = find_header(request.headers, "Content-Length");
  const auto* expect = find_header(request.headers, "Expect");
  const bool wants_continue = expect != nullptr && equals_ignore_case(*expect, "100-continue");
  Parse result = Parse::Complete;
  // Chunked encoding wins over Content-Length when both are present; any other Transfer-Encoding
  // value falls through to Content-Length.
  if (encoding != nullptr && equals_ignore_case(*encoding, "chunked")) {
    result = decode_chunked(data, body_start, request.body, consumed);
  } else {
    // With no Content-Length the body is empty, so the request ends at the blank line.
    std::size_t length = 0;
    if (length_text != nullptr) {
      const auto [ptr, ec] = std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
      if (ec != std::errc() || ptr != length_text->data() + length_text->size() || length > kMaxRequestBytes) {
        return Parse::Bad;
      }
    }
    if (data.size() < body_start + length) {
      result = Parse::Incomplete;
    } else {
      request.body = std::string(data.substr(body_start, length));
      consumed = body_start + length;
    }
  }
  // A server limit is enforced here as well: an incomplete request whose buffered bytes exceed 256
  // MiB, for example a chunked body, turns Bad.
  if (result == Parse::Incomplete) {
    expects_continue = wants_continue;
    if (data.size() > kMaxRequestBytes) return Parse::Bad;
  }
  return result;
}

// `promised_body` is the Content-Length written only when the response sets neither Content-Length
// nor Transfer-Encoding itself; the reason phrase falls back to the standard one for the status,
// or "Unknown".
std::string serialize_head(const FakeResponse& response, std::size_t promised_body) {
  std::string reason = response.reason;
  if (reason.empty()) reason = std::string(support::reason_phrase(response.status).value_or("Unknown"));
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason);
  for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
  if (!find_header(response.headers, "Content-Length") && !find_header(response.headers, "Transfer-Encoding")) {
    out += fmt::format("Content-Length: {}\r\n", promised_body);
  }
  out += "\r\n";
  return out;
}

}  // namespace

// Holds the shared server TLS setup (context and whether clients are verified) under the nested
// name the server stores it by.
struct FakeHttpServer::TlsContext : fake_tls::ServerTls {
  explicit TlsContext(fake_tls::ServerTls tls) : ServerTls(std::move(tls)) {}
};

// ---- records and responses

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

// Splits the part after '?' on '&' and percent-decodes names and values. '+' is kept as it is,
// pairs without '=' are dropped, and a repeated name keeps its last value.
std::map<std::string, std::string> RecordedRequest::query() const {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const auto decode = [&hex](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A '%' that is not followed by two hex digits is copied literally.
      if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
        out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> params;
  const auto question = target.find('?');
  if (question == std::string::npos) return params;
  std::string_view rest = std::string_view(target).substr(question + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos) params[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
  }
  return params;
}

// Case-insensitive, and the first match only; header_count() reports repeats.
const std::string* RecordedRequest::header(std::string_view name) const { return find_header(headers, name); }

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return equals_ignore_case(h.first, name); }));
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

namespace {
// Sets only Content-Type; serialize_head() adds Content-Length from the body size.
FakeResponse with_body(int status, std::string content_type, std::string body) {
  FakeResponse response;
  response.status = status;
  response.headers = {{"Content-Type", std::move(content_type)}};
  response.body = std::move(body);
  return response;
}
}  // namespace

FakeResponse FakeResponse::text(int status, std::string body) { return with_body(status, "text/plain", std::move(body)); }

FakeResponse FakeResponse::json(int status, std::string body) {
  return with_body(status, "application/json", std::move(body));
}

// emit() marks the connection closed at once, so nothing queued in `out` for this connection is
// sent afterwards.
FakeResponse FakeResponse::close_without_answer() {
  FakeResponse response;
  response.action = Action::CloseWithoutAnswer;
  return response;
}

// The head promises a million more bytes than the body holds and the connection then ignores
// input, so a client waits for a body that never ends.
FakeResponse FakeResponse::head_then_stall(int status) {
  FakeResponse response;
  response.action = Action::HeadThenStall;
  response.status = status;
  return response;
}

// The bytes go out exactly as given, with no status line or headers added.
FakeResponse FakeResponse::raw(std::string bytes) {
  FakeResponse response;
  response.action = Action::Raw;
  response.body = std::move(bytes);
  return response;
}

// ---- server

struct FakeHttpServer::Connection {
  // Reading parses and answers requests; Delaying holds a reply until `due`; Stalled never answers
  // again and drops everything it reads.
  enum class State { Reading, Delaying, Stalled };

  // TLS runs over memory BIOs: the socket is read and written here with
  // MSG_NOSIGNAL, so a peer that goes away never raises SIGPIPE.
  struct Tls {
    // Created from the server context when the connection is accepted; SSL_set_bio gives it
    // ownership of both BIOs.
    fake_tls::TlsSessionPtr ssl;
    BIO* network_in = nullptr;   // owned by ssl
    BIO* network_out = nullptr;  // owned by ssl
    // When set, the handshake records the peer certificate's subject CN, as an empty string if
    // there is none, so each request can see it in `client_cert_cn`.
    bool verifies_client = false;
    bool established = false;
    bool failed = false;
    bool shutdown_sent = false;
    std::string wire_out;  // encrypted bytes not yet sent
    std::optional<std::string> peer_cn;
  };

  // Non-blocking accepted socket.
  Fd fd;
  std::unique_ptr<Tls> tls;
  // Taken from the server's accepted counter, so ids start at 1 in order of acceptance.
  std::size_t id = 0;
  // Received plaintext bytes not yet parsed; pipelined requests wait here until the previous one
  // is answered.
  std::string in;
  // Plaintext response bytes not yet sent (or not yet encrypted with TLS).
  std::string out;
  State state = State::Reading;
  Clock::time_point due;
  // The reply, close flag and HEAD flag kept while Delaying, so emit() can run later with the same
  // arguments.
  FakeResponse pending;
  bool pending_closes = false;
  bool pending_head_only = false;
  // Keeps 100 Continue to one per request; serve() clears it after each complete request.
  bool continue_sent = false;
  // Once set, serve() parses no more requests and flush() closes the connection after the output
  // has gone.
  bool close_after_flush = false;
  bool closed = false;

  // A HEAD request gets the head alone.
  void emit(const FakeResponse& response, bool request_closes, bool head_only) {
    switch (response.action) {
      case FakeResponse::Action::CloseWithoutAnswer:
        closed = true;
        return;
      case FakeResponse::Action::HeadThenStall:
        // For status 200 and body "abc" this writes "Content-Length: 1000003" unless the response
        // sets its own length.
        out += serialize_head(response, response.body.size() + 1000000);
        if (!head_only) out += response.body;
        state = State::Stalled;
        return;
      case FakeResponse::Action::Raw:
        out += response.body;
        if (request_closes) close_after_flush = true;
        return;
      case FakeResponse::Action::Respond:
        out += serialize_head(response, response.body.size());
        if (!head_only) out += response.body;
        if (response.close_after || request_closes) close_after_flush = true;
        return;
    }
  }

  // With TLS, encrypted bytes still waiting in `wire_out` also count, so run() polls for POLLOUT
  // until they are gone.
  bool wants_write() const { return tls ? !tls->wire_out.empty() || !out.empty() : !out.empty(); }

  // Reads what is available; in the stalled state the bytes are dropped.
  void read_available() {
    std::array<char, 65536> buffer{};
    while (!closed) {
      // Reads until EAGAIN, since poll() reports readiness only once per wake-up; a zero-byte read
      // or any other error marks the connection closed.
      const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
      if (n > 0) {
        if (tls) {
          // Encrypted bytes always go to the BIO, even when Stalled; decrypt() drops the plaintext
          // instead.
          BIO_write(tls->network_in, buffer.data(), static_cast<int>(n));
        } else if (state != State::Stalled) {
          in.append(buffer.data(), static_cast<std::size_t>(n));
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      closed = true;  // peer closed or failed
    }
    if (tls && !closed) decrypt();
  }

  // Runs the handshake, then moves decrypted bytes into `in`.
  void decrypt() {
    if (tls->failed) return;
    ERR_clear_error();
    if (!tls->established) {
      // The handshake moves forward as bytes arrive; WANT_READ only means more data is needed, and
      // any other error ends the connection.
      const int result = SSL_do_handshake(tls->ssl.get());
      if (result != 1) {
        if (SSL_get_error(tls->ssl.get(), result) != SSL_ERROR_WANT_READ) fail_tls();
        return;
      }
      tls->established = true;
      if (tls->verifies_client) {
        tls->peer_cn = fake_tls::peer_subject_cn(SSL_get0_peer_certificate(tls->ssl.get()));
        if (!tls->peer_cn) tls->peer_cn = std::string();
      }
    }
    std::array<char, 65536> buffer{};
    while (true) {
      const int n = SSL_read(tls->ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
      if (n > 0) {
        if (state != State::Stalled) in.append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      const int error = SSL_get_error(tls->ssl.get(), n);
      // WANT_READ means the memory BIO is empty, because of BIO_set_mem_eof_return(-1) in
      // accept_connections().
      if (error == SSL_ERROR_WANT_READ) return;
      if (error == SSL_ERROR_ZERO_RETURN) {
        close_after_flush = true;  // the peer's close_notify
        tls->failed = true;
        return;
      }
      fail_tls();
      return;
    }
  }

  // A broken handshake or record: send what OpenSSL queued (an alert), then close.
  void fail_tls() {
    // Dropping `out` means no further response bytes are encrypted; only what OpenSSL already put
    // in the output BIO leaves on the wire.
    ERR_clear_error();
    tls->failed = true;
    close_after_flush = true;
    out.clear();
  }

  // Sends `bytes` as far as the socket takes them.
  void send_raw(std::string& bytes) {
    while (!closed && !bytes.empty()) {
      // MSG_NOSIGNAL turns writing to a closed peer into an error return; the connection is then
      // marked closed.
      const ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      closed = true;
    }
  }

  // Without TLS, plaintext goes straight to the socket and the connection closes once it is empty
  // and a close was requested.
  void flush() {
    if (closed) return;
    if (!tls) {
      send_raw(out);
      if (out.empty() && close_after_flush) closed = true;
      return;
    }
    if (tls->failed) out.clear();
    if (tls->established && !tls->failed && !out.empty()) {
      ERR_clear_error();
      // Memory BIOs never block, so a non-positive result here is treated as a TLS failure and not
      // retried.
      const int n = SSL_write(tls->ssl.get(), out.data(), static_cast<int>(out.size()));
      if (n > 0) {
        out.erase(0, static_cast<std::size_t>(n));
      } else {
        fail_tls();
      }
    }
    // close_notify is queued only once, and only after all plaintext was written over a working
    // session.
    if (close_after_flush && out.empty() && tls->established && !tls->failed && !tls->shutdown_sent) {
      tls->shutdown_sent = true;
      SSL_shutdown(tls->ssl.get());  // queues close_notify
      ERR_clear_error();
    }
    std::array<char, 65536> buffer{};
    while (true) {
      // Moves every encrypted byte OpenSSL produced (records, alerts, close_notify) into
      // `wire_out` before sending, so partial socket writes keep their order.
      const int n = BIO_read(tls->network_out, buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) break;
      tls->wire_out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    send_raw(tls->wire_out);
    // Closes only after all encrypted bytes are out, so alerts and close_notify reach the peer
    // before the socket goes.
    if (tls->wire_out.empty() && close_after_flush && (out.empty() || tls->failed)) closed = true;
  }
};

FakeHttpServer::FakeHttpServer() : FakeHttpServer(FakeHttpServerOptions{}) {}

FakeHttpServer::FakeHttpServer(FakeHttpServerOptions options) : options_(std::move(options)) {
  // Port 0 lets the kernel pick a free port, which getsockname() then reads back into `port_`.
  if (options_.unix_socket_path.empty()) {
    listen_fd_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listen_fd_.valid()) fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    socklen_t length = sizeof address;
    if (::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    port_ = ntohs(address.sin_port);
  } else {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, hence >= rather than >.
    if (options_.unix_socket_path.size() >= sizeof address.sun_path) {
      throw std::runtime_error("fake HTTP server: Unix socket path too long");
    }
    std::memcpy(address.sun_path, options_.unix_socket_path.c_str(), options_.unix_socket_path.size() + 1);
    ::unlink(options_.unix_socket_path.c_str());
    // Any file already at the path is unlinked first so that bind() does not fail with
    // address-in-use.
    listen_fd_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listen_fd_.valid()) fail("socket");
    if (::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  }
  if (::listen(listen_fd_.get(), 64) != 0) fail("listen");
  std::array<int, 2> wake{};
  // The pipe's read end is always watched in run(); one byte written to it ends the loop.
  if (::pipe2(wake.data(), O_NONBLOCK | O_CLOEXEC) != 0) fail("pipe");
  wake_read_fd_ = Fd(wake[0]);
  wake_write_fd_ = Fd(wake[1]);
  // Client-certificate checking needs a server certificate; a client CA alone throws.
  if (!options_.tls_cert_pem.empty()) {
    tls_ = std::make_unique<TlsContext>(
        fake_tls::make_server_tls(options_.tls_cert_pem, options_.tls_key_pem, options_.tls_client_ca_pem));
  } else if (!options_.tls_client_ca_pem.empty()) {
    throw std::runtime_error("fake HTTP server: tls_client_ca_pem needs tls_cert_pem");
  }
  // Started last, so every member run() reads is already set up.
  thread_ = std::thread([this] { run(); });
}

// Retries on EINTR so the wake-up byte is surely written; otherwise join() could wait forever in
// poll().
FakeHttpServer::~FakeHttpServer() {
  const char byte = 'x';
  while (::write(wake_write_fd_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  // Connections are dropped only after the thread has stopped, since run() uses them without a
  // lock.
  connections_.clear();
  listen_fd_.reset();
  if (!options_.unix_socket_path.empty()) ::unlink(options_.unix_socket_path.c_str());
}

void FakeHttpServer::set_handler(Handler handler) {
  const std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeHttpServer::push_response(FakeResponse response) {
  const std::lock_guard lock(mutex_);
  script_.push_back(std::move(response));
}

std::string FakeHttpServer::url() const {
  // A Unix socket has no port, so the host name is only a label for the client.
  if (!options_.unix_socket_path.empty()) return tls_ ? "https://localhost" : "http://localhost";
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_);
}

std::string FakeHttpServer::localhost_url() const {
  if (!options_.unix_socket_path.empty()) return url();
  return fmt::format("{}://localhost:{}", tls_ ? "https" : "http", port_);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHttpServer::request_count() const {
  const std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t FakeHttpServer::connections_accepted() const {
  const std::lock_guard lock(mutex_);
  return accepted_;
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns false if fewer than `count` requests were recorded when the timeout runs out.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Queued responses are used in FIFO order before the handler; the handler is copied under the lock
// and called outside it, so it runs without `mutex_` held.
FakeResponse FakeHttpServer::answer_for(const RecordedRequest& request) {
  Handler handler;
  {
    const std::lock_guard lock(mutex_);
    if (!script_.empty()) {
      FakeResponse response = std::move(script_.front());
      script_.pop_front();
      return response;
    }
    handler = handler_;
  }
  // With neither a script nor a handler, the reply is a default-constructed FakeResponse.
  if (!handler) return FakeResponse{};
  try {
    return handler(request);
  } catch (const std::exception& error) {
    // An exception from the handler becomes a 500 text reply carrying its message, not a thread
    // crash.
    return FakeResponse::text(500, fmt::format("handler failed: {}", error.what()));
  }
}

void FakeHttpServer::accept_connections() {
  while (true) {
    // Accepts until the non-blocking listen socket has nothing left.
    const int fd = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a connection that went away meanwhile
    auto connection = std::make_unique<Connection>();
    connection->fd = Fd(fd);
    if (tls_) {
      auto tls = std::make_unique<Connection::Tls>();
      tls->ssl.reset(SSL_new(tls_->ctx.get()));
      BIO* network_in = BIO_new(BIO_s_mem());
      BIO* network_out = BIO_new(BIO_s_mem());
      // When OpenSSL can't allocate, the BIOs not yet owned by an SSL are freed and the new
      // connection is discarded.
      if (!tls->ssl || network_in == nullptr || network_out == nullptr) {
        BIO_free(network_in);
        BIO_free(network_out);
        ERR_clear_error();
        continue;  // drops the connection
      }
      // Makes an empty input BIO read as "retry" rather than EOF, so SSL_read and the handshake
      // report WANT_READ while waiting for bytes.
      BIO_set_mem_eof_return(network_in, -1);
      SSL_set_bio(tls->ssl.get(), network_in, network_out);
      // Puts the session in server mode for the handshake.
      SSL_set_accept_state(tls->ssl.get());
      tls->network_in = network_in;
      tls->network_out = network_out;
      tls->verifies_client = tls_->verifies_clients;
      connection->tls = std::move(tls);
    }
    {
      const std::lock_guard lock(mutex_);
      connection->id = ++accepted_;
    }
    connections_.push_back(std::move(connection));
  }
}

// Runs after each poll wake-up, whether or not its socket had events, so that delayed replies fire
// on time.
void FakeHttpServer::serve(Connection& connection, Clock::time_point now) {
  if (connection.closed) return;
  if (connection.state == Connection::State::Delaying && now >= connection.due) {
    connection.state = Connection::State::Reading;
    connection.emit(connection.pending, connection.pending_closes, connection.pending_head_only);
  }
  // Answers pipelined requests one by one in order; it stops at a delay, a stall, or a pending
  // close, leaving the rest of `in` for later.
  while (connection.state == Connection::State::Reading && !connection.closed && !connection.close_after_flush) {
    RecordedRequest request;
    std::size_t consumed = 0;
    bool expects_continue = false;
    const Parse parsed = parse_request(connection.in, request, consumed, expects_continue);
    if (parsed == Parse::Incomplete) {
      // The interim 100 Continue is sent only while the body is still missing, and once per
      // request.
      if (expects_continue && !connection.continue_sent) {
        connection.out += "HTTP/1.1 100 Continue\r\n\r\n";
        connection.continue_sent = true;
      }
      break;
    }
    if (parsed == Parse::Bad) {
      // A malformed request gets a fixed 400 and no further requests are read from this
      // connection.
      connection.out += "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      connection.close_after_flush = true;
      break;
    }
    connection.in.erase(0, consumed);
    connection.continue_sent = false;
    request.connection = connection.id;
    if (connection.tls) request.client_cert_cn = connection.tls->peer_cn;
    request.arrived = Clock::now();
    const auto* connection_header = request.header("Connection");
    const bool request_closes = connection_header != nullptr && equals_ignore_case(*connection_header, "close");
    const bool head_only = request.method == "HEAD";
    {
      const std::lock_guard lock(mutex_);
      // Recorded and announced before the answer is chosen, so waiters see the request even if its
      // reply is delayed, stalled, or never sent.
      requests_.push_back(request);
    }
    arrived_.notify_all();
    FakeResponse response = answer_for(request);
    // A delayed reply parks the connection; later pipelined requests stay unparsed until it has
    // been emitted.
    if (response.delay > std::chrono::milliseconds(0)) {
      connection.state = Connection::State::Delaying;
      connection.due = Clock::now() + response.delay;
      connection.pending = std::move(response);
      connection.pending_closes = request_closes;
      connection.pending_head_only = head_only;
      break;
    }
    connection.emit(response, request_closes, head_only);
  }
  connection.flush();
}

void FakeHttpServer::run() {
  std::vector<pollfd> fds;
  while (true) {
    fds.clear();
    fds.push_back({wake_read_fd_.get(), POLLIN, 0});
    fds.push_back({listen_fd_.get(), POLLIN, 0});
    // -1 waits with no limit; each delayed connection shortens the wait to its remaining time,
    // clamped to 0..60000 ms, and the loop simply polls again if it wakes early.
    int timeout_ms = -1;
    const auto now = Clock::now();
    for (const auto& connection : connections_) {
      const short events = static_cast<short>(POLLIN | (connection->wants_write() ? POLLOUT : 0));
      fds.push_back({connection->fd.get(), events, 0});
      if (connection->state == Connection::State::Delaying) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection->due - now).count();
        const int wait = static_cast<int>(std::clamp<long long>(left, 0, 60000));
        timeout_ms = timeout_ms < 0 ? wait : std::min(timeout_ms, wait);
      }
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) return;
    // Any event on the wake pipe stops the loop, leaving the connections for the destructor.
    if (fds[0].revents != 0) return;  // shutdown
    // Connections accepted in this pass have no pollfd entry, so their indexes must not be used in
    // `fds`.
    const std::size_t known = connections_.size();
    if ((fds[1].revents & POLLIN) != 0) accept_connections();
    const auto after = Clock::now();
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      Connection& connection = *connections_[i];
      // `fds` puts the wake pipe at 0 and the listen socket at 1, so connection i is at i + 2.
      if (i < known && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) connection.read_available();
      // New connections are read at once; a non-blocking read with nothing there just hits EAGAIN.
      if (i >= known) connection.read_available();
      serve(connection, after);
    }
    // Closed connections are dropped only after the pass, so the indexes above stay in step with
    // `fds`.
    std::erase_if(connections_, [](const auto& connection) { return connection->closed; });
  }
}

}  // namespace moxtrellan::testkit
