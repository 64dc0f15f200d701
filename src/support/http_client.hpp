#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "support/http_status.hpp"

namespace moxtrellan::support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

enum class HttpErrorKind {
  Setup,      // the client could not be built (bad PEM material, ...)
  Build,      // the request could not be built (bad URL, bad header, ...); nothing was sent
  Timeout,    // the total time limit ran out
  Transport,  // any other failure: connection, name resolution, TLS, lost connection
  Cancelled,  // the client's stop was requested: not sent, or abandoned under way
};

// Why a client could not be built or a request got no answer: one line of text.
// It never holds a header value or a request body.
struct HttpError {
  std::string message;
  HttpErrorKind kind = HttpErrorKind::Transport;
  // The operating system's error number when no connection could be made (ECONNREFUSED,
  // ENOENT for a Unix socket path, ...); 0 otherwise.
  int connect_errno = 0;

  const std::string& display() const noexcept { return message; }
};

struct HttpClientOptions {
  // Total time limit of one request, from connecting to the last body byte. A limit of
  // zero (or less) is met by no request: each one fails at once as timed out, unsent.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Accept any server certificate and host name (the "insecure" switch).
  bool accept_invalid_certs = false;
  // When set, every request goes over this Unix domain socket; the URL's host
  // only fills the Host header.
  std::string unix_socket_path{};
  // PEM texts held in memory. ca_pem replaces the system's trusted roots.
  // client_key_pem may be empty when client_cert_pem holds the key as well.
  std::string ca_pem{};
  std::string client_cert_pem{};
  std::string client_key_pem{};
  // Sent as "User-Agent" when not empty; no such header otherwise.
  std::string user_agent{};
  // A body longer than this is not kept; the answer reports a body error.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // Once a stop is requested here, no request starts (each fails at once as cancelled) and
  // a request under way is abandoned at once. The default never stops.
  std::stop_token stop{};
};

// When the answer's body is read. A skipped body of up to kDrainedBodyBytes is read and
// dropped, so that its connection serves the next request; a longer one (by its
// Content-Length, or once past that size), or one still not in after kDrainTime from the
// end of the head, is not read further and its connection is closed, so an answer whose
// body never ends or stalls returns at once or within about that time. A skipped body
// that cannot be read in full is no error.
inline constexpr std::size_t kDrainedBodyBytes = std::size_t{64} << 10;
inline constexpr std::chrono::milliseconds kDrainTime{1000};
enum class BodyMode {
  Read,                         // always read the body
  SkipOnSuccess,                // not for a 2xx answer
  SkipOnUnauthorized,           // not for a 401 answer
  SkipOnSuccessOrUnauthorized,  // not for a 2xx or 401 answer
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order after the ones the transport needs (Host, Content-Length).
  // A header given here replaces the transport's own of the same name.
  HttpHeaders headers;
  // A POST without a body sends "Content-Length: 0". Sent from this buffer as it is, with
  // no copy of its own.
  std::optional<std::string> body;
  BodyMode body_mode = BodyMode::Read;
};

// An answer: any status, 1xx to 5xx, 3xx included (redirects are not followed).
struct HttpResponse {
  long status = 0;
  // The final response head's header fields, in order, names as sent.
  HttpHeaders headers;
  // Empty when the body was skipped or could not be read.
  std::string body;
  bool body_skipped = false;
  // Set when the head arrived but the body could not be read in full
  // (connection lost, time-out, size limit).
  std::optional<HttpError> body_error;

  bool is_success() const noexcept { return status >= 200 && status <= 299; }
  // The first value of a header, by case-insensitive name.
  const std::string* header(std::string_view name) const;
};

// One HTTP(S) client. Every request runs on a transfer handle of its own; the open
// connections, TLS sessions and resolved names are kept by the client across requests,
// so a server is reached over the same connection again. Requests run one at a time;
// the client may be used from any thread. Proxies come from the environment
// (http_proxy, https_proxy, no_proxy); redirects are never followed.
class HttpClient {
 public:
  static tl::expected<HttpClient, HttpError> create(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends one request. An HttpError means no answer: the request could not be
  // built (bad URL, bad header), or the transfer failed before a complete
  // response head arrived.
  tl::expected<HttpResponse, HttpError> send(const HttpRequest& request);

  const HttpClientOptions& options() const noexcept;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace moxtrellan::support
