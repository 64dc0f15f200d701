/*
 * Opens a TCP stream to a server, plain or wrapped in verified TLS, and moves bytes over it under
 * deadlines. `connect` resolves the host, tries each address without blocking, then runs the TLS
 * handshake, all under one deadline from connect_timeout. `write_all` and `read_some` loop over
 * send/recv or SSL_write/SSL_read, waiting in poll whenever the socket or TLS asks for it.
 * `nothing_waiting` peeks without waiting, so a caller can tell a quiet stream from one that has
 * ended or holds bytes nobody asked for. Every failure comes back as a one-line text.
 */
#include "collector/redis/transport.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "support/c_ptr.hpp"
#include "support/os_error.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::redis {

namespace {

using support::UniqueFd;

using Clock = std::chrono::steady_clock;

// The text given by `nothing_waiting` when a byte is already waiting before a command is sent.
constexpr std::string_view kUnaskedBytes = "the server sent bytes that no command asked for";

// The first queued OpenSSL error, or `fallback`. Empties the queue.
std::string openssl_error(std::string_view fallback) {
  // ERR_get_error takes the oldest queued error; clearing the rest keeps stale errors from showing
  // up in the next call's message.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Waits until `fd` is ready for `events`, at most until `deadline`.
tl::expected<void, std::string> wait_ready(int fd, short events, Deadline deadline) {
  while (true) {
    // Rounding up turns 0.4 ms left into 1 ms rather than 0, so the wait only reports a timeout
    // once the deadline has really passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return tl::unexpected(std::string("timed out"));
    pollfd p{fd, events, 0};
    // Each poll lasts at most 60 s so the count fits an int; a poll that runs out with time still
    // left just loops and checks the deadline again.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (n > 0) return {};
    // EINTR and a capped poll that ran out both retry; a result above zero can also mean an error
    // or hang-up, which the caller's next call then reports.
    if (n < 0 && errno != EINTR) return tl::unexpected(support::os_error_text(errno));
  }
}

// Brackets around an IPv6 address, as written in URLs, are dropped.
std::string bare_host(const std::string& host) {
  // For example, "[::1]" becomes "::1"; a string shorter than two characters is returned as it is.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_ip_address(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  // Decides whether TLS checks the certificate against an address or against a host name.
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Name lookup runs before and outside the deadline. All addresses share that one deadline, so a
// later address gets only the time that is left. When every address fails, the error from the last
// one tried is returned.
tl::expected<UniqueFd, std::string> connect_tcp(const std::string& host, std::uint16_t port, Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return tl::unexpected(
        fmt::format("failed to look up address of {}: {}", support::log_text(host), gai_strerror(rc)));
  }
  // Frees the address list on every return, including the early return of a working socket.
  const support::CPtr<addrinfo, freeaddrinfo> addresses(found);

  std::string last_error = "no address found";
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    // Non-blocking, so that connect and every later read and write can be held to a deadline; a
    // socket dropped by `continue` is closed by UniqueFd.
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.get() < 0) {
      last_error = support::os_error_text(errno);
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
      // EINPROGRESS is the normal answer of a non-blocking connect. The socket becomes writable
      // once the attempt has finished, and SO_ERROR then holds its result.
      if (errno != EINPROGRESS) {
        last_error = support::os_error_text(errno);
        continue;
      }
      if (auto ready = wait_ready(fd.get(), POLLOUT, deadline); !ready) {
        last_error = fmt::format("connect {}", ready.error());
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      // If getsockopt itself fails, its errno stands in as the connection error.
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) {
        last_error = support::os_error_text(err);
        continue;
      }
    }
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }
  return tl::unexpected(std::move(last_error));
}

}  // namespace

// Members are destroyed in reverse order: the session goes first, then the context it was made
// from, and the socket it is bound to is closed last.
struct Stream::State {
  UniqueFd fd;
  support::CPtr<SSL_CTX, SSL_CTX_free> ctx;
  support::CPtr<SSL, SSL_free> ssl;

  // Waits for what a TLS call that could not finish asked for.
  tl::expected<void, std::string> wait_tls(int rc, Deadline deadline, std::string_view what) {
    // SSL_get_error must see the return code of the call that just failed, and the error queue,
    // which each caller clears first.
    const int err = SSL_get_error(ssl.get(), rc);
    if (err == SSL_ERROR_WANT_READ) return wait_ready(fd.get(), POLLIN, deadline);
    if (err == SSL_ERROR_WANT_WRITE) return wait_ready(fd.get(), POLLOUT, deadline);
    if (err == SSL_ERROR_ZERO_RETURN) return tl::unexpected(std::string("connection closed by server"));
    if (err == SSL_ERROR_SYSCALL) {
      // errno is saved before openssl_error runs, so later library calls cannot overwrite it. A
      // queued OpenSSL error wins over errno; with neither, the peer simply closed the stream.
      const int saved = errno;
      const auto queued = openssl_error("");
      if (!queued.empty()) return tl::unexpected(fmt::format("{}: {}", what, queued));
      return tl::unexpected(saved != 0 ? support::os_error_text(saved) : std::string("connection closed by server"));
    }
    return tl::unexpected(fmt::format("{}: {}", what, openssl_error("TLS error")));
  }

  tl::expected<void, std::string> handshake(const std::string& host, const TransportOptions& options,
                                            Deadline deadline) {
    // Each connection builds its own context: peer verification uses the system's default roots
    // plus `ca_file` when one is given.
    ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return tl::unexpected(fmt::format("TLS set-up failed: {}", openssl_error("no context")));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx.get());
    if (options.ca_file &&
        SSL_CTX_load_verify_locations(ctx.get(), options.ca_file->c_str(), nullptr) != 1) {
      return tl::unexpected(fmt::format("TLS set-up failed: cannot load CA file {}: {}", options.ca_file->string(),
                                        openssl_error("unreadable")));
    }
    ssl.reset(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1) {
      return tl::unexpected(fmt::format("TLS set-up failed: {}", openssl_error("no session")));
    }
    // The certificate must name the host we asked for: its address, or its name.
    if (is_ip_address(host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1) {
        return tl::unexpected(fmt::format("TLS set-up failed: {}", openssl_error("bad address")));
      }
    } else {
      if (SSL_set1_host(ssl.get(), host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) {
        return tl::unexpected(fmt::format("TLS set-up failed: {}", openssl_error("bad host name")));
      }
    }
    while (true) {
      // Clearing the queue before each attempt makes SSL_get_error and openssl_error describe this
      // attempt only.
      ERR_clear_error();
      const int rc = SSL_connect(ssl.get());
      if (rc == 1) return {};
      // A failed certificate check is reported by its own reason rather than the generic TLS error
      // the failure would otherwise map to.
      if (const long verify = SSL_get_verify_result(ssl.get()); verify != X509_V_OK) {
        ERR_clear_error();
        return tl::unexpected(
            fmt::format("TLS handshake failed: certificate verify failed: {}", X509_verify_cert_error_string(verify)));
      }
      if (auto waited = wait_tls(rc, deadline, "TLS handshake failed"); !waited) {
        // wait_tls already puts "TLS handshake failed" on OpenSSL errors, but timeouts and OS
        // errors lack it; this adds the prefix without doubling it.
        return tl::unexpected(waited.error().starts_with("TLS handshake failed")
                                  ? waited.error()
                                  : fmt::format("TLS handshake failed: {}", waited.error()));
      }
    }
  }
};

Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

tl::expected<Stream, std::string> Stream::connect(const std::string& host, std::uint16_t port, bool tls,
                                                  const TransportOptions& options) {
  // The host without brackets is used both for the lookup and for certificate matching.
  const std::string name = bare_host(host);
  // A single deadline covers the TCP connect and the TLS handshake; name lookup is not counted.
  const Deadline deadline = Clock::now() + options.connect_timeout;
  auto fd = connect_tcp(name, port, deadline);
  if (!fd) return tl::unexpected(std::move(fd.error()));
  auto state = std::make_unique<State>();
  state->fd = std::move(*fd);
  if (tls) {
    if (auto done = state->handshake(name, options, deadline); !done) return tl::unexpected(std::move(done.error()));
  }
  return Stream(std::move(state));
}

// Loops until every byte is out. A partial write only shortens `data`, and a stall waits for the
// socket until the deadline.
tl::expected<void, std::string> Stream::write_all(std::string_view data, Deadline deadline) {
  State& s = *state_;
  while (!data.empty()) {
    if (s.ssl) {
      ERR_clear_error();
      // SSL_write takes an int length, so each call sends at most 2^30 bytes.
      const int rc = SSL_write(s.ssl.get(), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
      if (rc > 0) {
        data.remove_prefix(static_cast<std::size_t>(rc));
        continue;
      }
      if (auto waited = s.wait_tls(rc, deadline, "TLS write failed"); !waited) return waited;
      continue;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE signal.
    const ssize_t n = ::send(s.fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(support::os_error_text(errno));
    if (auto ready = wait_ready(s.fd.get(), POLLOUT, deadline); !ready) return ready;
  }
  return {};
}

// Returns as soon as any bytes arrive, so the caller loops until it has a whole reply. A clean
// close by the peer is an error, both plain (recv returns 0) and over TLS (zero return).
tl::expected<std::size_t, std::string> Stream::read_some(char* buffer, std::size_t size, Deadline deadline) {
  State& s = *state_;
  // Capped at 2^30 because SSL_read takes an int; recv uses the same cap.
  const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  while (true) {
    if (s.ssl) {
      ERR_clear_error();
      const int rc = SSL_read(s.ssl.get(), buffer, chunk);
      if (rc > 0) return static_cast<std::size_t>(rc);
      if (auto waited = s.wait_tls(rc, deadline, "TLS read failed"); !waited) return tl::unexpected(waited.error());
      continue;
    }
    const ssize_t n = ::recv(s.fd.get(), buffer, static_cast<std::size_t>(chunk), 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return tl::unexpected(std::string("connection closed by server"));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(support::os_error_text(errno));
    if (auto ready = wait_ready(s.fd.get(), POLLIN, deadline); !ready) return tl::unexpected(ready.error());
  }
}

// Callers use this right before sending a command, to find a connection the server has closed or
// one holding leftover bytes.
tl::expected<void, Stream::Unquiet> Stream::nothing_waiting() {
  State& s = *state_;
  const auto unasked = [] { return tl::unexpected(Unquiet{false, std::string(kUnaskedBytes)}); };
  const auto ended = [](std::string text) { return tl::unexpected(Unquiet{true, std::move(text)}); };
  // A look at one byte, without waiting: the socket does not block.
  char byte = 0;
  if (s.ssl) {
    ERR_clear_error();
    // SSL_peek leaves any data byte in place for the next read; it only takes in records that
    // carry no data.
    const int rc = SSL_peek(s.ssl.get(), &byte, 1);
    if (rc > 0) return unasked();
    // Nothing came, or only records without data, which the look took in.
    const int err = SSL_get_error(s.ssl.get(), rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return {};
    // The peer's end, or a failure: never a wait here.
    auto failed = s.wait_tls(rc, Clock::now(), "TLS read failed");
    return ended(failed ? std::string("connection closed by server") : std::move(failed.error()));
  }
  ssize_t got = 0;
  do {
    // MSG_PEEK leaves the byte in the socket, and MSG_DONTWAIT returns at once when nothing is
    // there.
    got = ::recv(s.fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got > 0) return unasked();
  if (got == 0) return ended("connection closed by server");
  // Nothing to read right now: the stream is quiet and usable.
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
  return ended(support::os_error_text(errno));
}

}  // namespace moxtrellan::collector::redis
