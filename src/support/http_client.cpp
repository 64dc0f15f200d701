#include "support/http_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "support/abandoned.hpp"
#include "support/c_ptr.hpp"
#include "support/curl_url.hpp"
#include "support/text.hpp"
#include "support/url_text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::support {
namespace {

using EasyHandle = CPtr<CURL, curl_easy_cleanup>;
using MultiHandle = CPtr<CURLM, curl_multi_cleanup>;
using ShareHandle = CPtr<CURLSH, curl_share_cleanup>;
using HeaderList = CPtr<curl_slist, curl_slist_free_all>;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// RFC 9110 token characters (header names, methods).
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || kSpecials.find(c) != std::string_view::npos;
  });
}

// A header value may hold any byte but the control characters other than
// horizontal tab, and DEL.
bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

HttpError build_error(std::string_view detail) {
  return HttpError{fmt::format("Failed to build request: {}", detail), HttpErrorKind::Build};
}

HttpError setup_error(std::string message) { return HttpError{std::move(message), HttpErrorKind::Setup}; }

HttpError cancelled_error() { return HttpError{std::string(kAbandonedText), HttpErrorKind::Cancelled}; }

// ---- PEM checks at construction, so that a bad blob is reported once, clearly.

using BioPtr = CPtr<BIO, BIO_free>;
using X509Ptr = CPtr<X509, X509_free>;
using PkeyPtr = CPtr<EVP_PKEY, EVP_PKEY_free>;

int no_passphrase(char*, int, int, void*) { return 0; }

BioPtr memory_bio(const std::string& pem) {
  return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// The first certificate of a PEM text and how many it holds.
std::pair<X509Ptr, int> read_certificates(const std::string& pem) {
  std::pair<X509Ptr, int> result{nullptr, 0};
  auto bio = memory_bio(pem);
  while (bio) {
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr));
    if (!cert) break;
    if (!result.first) result.first = std::move(cert);
    ++result.second;
  }
  ERR_clear_error();
  return result;
}

PkeyPtr read_private_key(const std::string& pem) {
  auto bio = memory_bio(pem);
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
  ERR_clear_error();
  return key;
}

tl::expected<void, HttpError> check_pem_blobs(const HttpClientOptions& options) {
  if (options.ca_pem.size() > INT32_MAX || options.client_cert_pem.size() > INT32_MAX ||
      options.client_key_pem.size() > INT32_MAX) {
    return tl::unexpected(setup_error("Invalid TLS material: PEM text too large"));
  }
  if (!options.ca_pem.empty() && read_certificates(options.ca_pem).second == 0) {
    return tl::unexpected(setup_error("Invalid CA certificate: no PEM certificate found"));
  }
  if (options.client_cert_pem.empty()) {
    if (!options.client_key_pem.empty()) {
      return tl::unexpected(setup_error("Invalid client key: a client key needs a client certificate"));
    }
    return {};
  }
  auto [cert, count] = read_certificates(options.client_cert_pem);
  if (!cert) return tl::unexpected(setup_error("Invalid client certificate: no PEM certificate found"));
  const std::string& key_pem = options.client_key_pem.empty() ? options.client_cert_pem : options.client_key_pem;
  const auto key = read_private_key(key_pem);
  if (!key) return tl::unexpected(setup_error("Invalid client key: no unencrypted PEM private key found"));
  const bool matches = X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  if (!matches) return tl::unexpected(setup_error("Invalid client key: it does not match the client certificate"));
  return {};
}

// ---- One transfer: the response head as it arrives, and the body.

struct Transfer {
  using Clock = std::chrono::steady_clock;

  BodyMode mode = BodyMode::Read;
  std::size_t max_body_bytes = 0;
  bool no_body_expected = false;  // HEAD request
  std::stop_token stop;
  bool cancelled = false;  // abandoned because a stop was requested

  long status = 0;
  HttpHeaders headers;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool head_complete = false;
  bool skipped = false;
  std::size_t drained = 0;  // bytes of a skipped body read and dropped
  Clock::time_point drain_deadline{};  // a skipped body still coming then is given up
  bool too_large = false;
  std::string body;

  bool skips(long code) const {
    const bool success = code >= 200 && code <= 299;
    switch (mode) {
      case BodyMode::Read: return false;
      case BodyMode::SkipOnSuccess: return success;
      case BodyMode::SkipOnUnauthorized: return code == 401;
      case BodyMode::SkipOnSuccessOrUnauthorized: return success || code == 401;
    }
    return false;
  }

  bool body_may_follow() const {
    if (no_body_expected || status == 204 || status == 304) return false;
    return chunked || !content_length || *content_length > 0;
  }

  void start_head(std::string_view status_line) {
    status = 0;
    headers.clear();
    content_length.reset();
    chunked = false;
    // "HTTP/1.1 404 Not Found" or "HTTP/2 200"
    const auto blank = status_line.find(' ');
    if (blank != std::string_view::npos) {
      const auto code = trim_blanks_and_line_breaks(status_line.substr(blank + 1)).substr(0, 3);
      std::from_chars(code.data(), code.data() + code.size(), status);
    }
  }

  void add_header(std::string_view line) {
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().second += ' ';
      headers.back().second += trim_blanks_and_line_breaks(line);
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const auto name = trim_blanks_and_line_breaks(line.substr(0, colon));
    const auto value = trim_blanks_and_line_breaks(line.substr(colon + 1));
    if (equals_ignore_case(name, "Content-Length")) {
      if (const auto length = parse_u64(value)) content_length = length;
    } else if (equals_ignore_case(name, "Transfer-Encoding")) {
      chunked = true;
    }
    headers.emplace_back(std::string(name), std::string(value));
  }

  // Returns false to stop the transfer.
  bool on_header_line(std::string_view line) {
    if (head_complete) return true;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
      start_head(line);
      return true;
    }
    if (trim_blanks_and_line_breaks(line).empty()) {
      if (status < 200) return true;  // an interim 1xx head; the final one follows
      head_complete = true;
      if (skips(status)) {
        skipped = true;
        drain_deadline = Clock::now() + kDrainTime;
        // A body announced as too long to drain is not waited for.
        if (body_may_follow() && content_length && *content_length > kDrainedBodyBytes) return false;
      }
      return true;
    }
    add_header(line);
    return true;
  }

  bool on_body(std::string_view data) {
    if (skipped) {
      drained += data.size();
      return drained <= kDrainedBodyBytes && Clock::now() < drain_deadline;
    }
    if (data.size() > max_body_bytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data);
    return true;
  }

  // Asked about once a second at the least, also while nothing arrives. Returns false to
  // give the transfer up. A stop is looked at by perform(), whose wait it wakes.
  bool keep_going() const { return !skipped || Clock::now() < drain_deadline; }
};

extern "C" std::size_t on_header_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  return transfer->on_header_line(std::string_view(data, length)) ? length : 0;
}

extern "C" std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  return transfer->on_body(std::string_view(data, length)) ? length : 0;
}

extern "C" int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->keep_going() ? 0 : 1;
}

// Runs the transfer to its end on a multi handle of its own (as curl_easy_perform does), whose
// wait the client's stop wakes: a request under way is given up at once.
CURLcode perform(CURL* handle, Transfer& transfer) {
  const MultiHandle multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  {
    // Gone before the multi handle: a wake-up under way is waited for.
    const std::stop_callback wake(transfer.stop, [m = multi.get()] { curl_multi_wakeup(m); });
    while (true) {
      if (transfer.stop.stop_requested()) {
        transfer.cancelled = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running == 0) {
        int queued = 0;
        const CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
        result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_OK;
        break;
      }
      // curl shortens the wait to its own next deadline.
      if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), handle);
  return result;
}

std::string describe_text(CURLcode code, const char* error_buffer) {
  std::string text = curl_easy_strerror(code);
  auto detail = trim_blanks_and_line_breaks(error_buffer);
  // curl often ends its detail with the same short text: say it once.
  if (detail.ends_with(text) && detail.size() > text.size() + 2 &&
      detail.substr(detail.size() - text.size() - 2, 2) == ": ") {
    detail.remove_suffix(text.size() + 2);
  }
  if (!detail.empty() && detail != text) {
    text += ": ";
    text += detail;
  }
  return text;
}

// curl's detail may quote what a peer or the environment gave it (a proxy address from
// http_proxy, with its password): the text goes into log lines escaped and with URL
// passwords hidden.
std::string shown_curl_text(CURLcode code, const char* error_buffer) {
  return log_excerpt(hide_url_passwords(describe_text(code, error_buffer)));
}

HttpError describe(CURLcode code, const char* error_buffer) {
  return HttpError{shown_curl_text(code, error_buffer),
                   code == CURLE_OPERATION_TIMEDOUT ? HttpErrorKind::Timeout : HttpErrorKind::Transport};
}

// Sets options one after another and remembers the first failure.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : handle_(handle) {}
  template <typename T>
  void operator()(CURLoption option, T value) {
    if (failed_ == CURLE_OK) failed_ = curl_easy_setopt(handle_, option, value);
  }
  CURLcode result() const { return failed_; }

 private:
  CURL* handle_;
  CURLcode failed_ = CURLE_OK;
};

// What every request of a client carries.
void apply_client_options(OptionSetter& set, const HttpClientOptions& options) {
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  if (!options.unix_socket_path.empty()) set(CURLOPT_UNIX_SOCKET_PATH, options.unix_socket_path.c_str());
  if (!options.user_agent.empty()) set(CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.accept_invalid_certs) {
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // The PEM texts are the client's own and outlive every transfer handle (a kept connection
  // holds copies of what it needs), so they are not copied again for each request.
  const auto set_blob = [&](CURLoption option, const std::string& pem) {
    if (pem.empty()) return;
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    set(option, &blob);
  };
  set_blob(CURLOPT_CAINFO_BLOB, options.ca_pem);
  set_blob(CURLOPT_SSLCERT_BLOB, options.client_cert_pem);
  set_blob(CURLOPT_SSLKEY_BLOB, options.client_key_pem);
  if (!options.client_cert_pem.empty()) {
    set(CURLOPT_SSLCERTTYPE, "PEM");
    set(CURLOPT_SSLKEYTYPE, "PEM");
  }
}

void apply_method(OptionSetter& set, const HttpRequest& request, bool sends_body, Transfer& transfer) {
  if (sends_body) {
    static const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Sent from the request's own buffer, which outlives the transfer handle.
    set(CURLOPT_POSTFIELDS, body.data());
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
    transfer.no_body_expected = true;
  } else if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// What requests of one client share: open connections, TLS sessions, resolved names.
// The client runs one request at a time, so the share needs no lock of its own.
ShareHandle make_share() {
  ShareHandle share(curl_share_init());
  if (!share) return share;
  for (const auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (curl_share_setopt(share.get(), CURLSHOPT_SHARE, data) != CURLSHE_OK) return nullptr;
  }
  return share;
}

tl::expected<CurlUrl, HttpError> parse_url(const std::string& url) {
  if (url.find('\0') != std::string::npos) return tl::unexpected(build_error("invalid URL"));
  auto parsed = CurlUrl::parse(url);
  if (!parsed) {
    if (parsed.error() == CURLUE_OUT_OF_MEMORY) return tl::unexpected(build_error("out of memory"));
    return tl::unexpected(build_error(fmt::format("invalid URL ({})", curl_url_strerror(parsed.error()))));
  }
  const auto scheme = parsed->part(CURLUPART_SCHEME);
  if (!scheme) return tl::unexpected(build_error("invalid URL (no scheme)"));
  if (!equals_ignore_case(*scheme, "http") && !equals_ignore_case(*scheme, "https")) {
    return tl::unexpected(build_error(fmt::format("unsupported URL scheme \"{}\"", *scheme)));
  }
  return std::move(*parsed);
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equals_ignore_case(h.first, name); });
}

tl::expected<HeaderList, HttpError> build_header_list(const HttpRequest& request, bool sends_body) {
  HeaderList owner;
  const auto append = [&](const std::string& line) {
    // On failure curl leaves the list as it was.
    curl_slist* head = curl_slist_append(owner.get(), line.c_str());
    if (!head) return false;
    if (head != owner.get()) {
      static_cast<void>(owner.release());
      owner.reset(head);
    }
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return tl::unexpected(build_error("invalid header name"));
    if (!is_valid_header_value(value)) {
      return tl::unexpected(build_error(fmt::format("the value of header \"{}\" holds a control character", name)));
    }
    // "Name;" is curl's way of sending a header with an empty value.
    if (!append(value.empty() ? name + ";" : fmt::format("{}: {}", name, value))) {
      return tl::unexpected(build_error("out of memory"));
    }
  }
  // Headers curl would add on its own: only what the caller asked for goes out.
  std::vector<std::string> suppressed{"Accept", "Expect"};
  if (sends_body) suppressed.emplace_back("Content-Type");
  for (const auto& name : suppressed) {
    if (!has_header(request.headers, name) && !append(name + ":")) {
      return tl::unexpected(build_error("out of memory"));
    }
  }
  return owner;
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return &value;
  }
  return nullptr;
}

// A transfer handle serves one request only: a handle that has done a transfer can
// misread the next reply (Debian 12's libcurl reads freed memory on a folded first header
// line), so nothing but the share outlives a request.
struct HttpClient::Impl {
  HttpClientOptions options;
  std::mutex mutex;  // held for a request's whole life, so that one share user runs at a time
  ShareHandle share;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const noexcept { return impl_->options; }

tl::expected<HttpClient, HttpError> HttpClient::create(HttpClientOptions options) {
  global_init_once();
  if (auto checked = check_pem_blobs(options); !checked) return tl::unexpected(checked.error());
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->share = make_share();
  if (!impl->share) return tl::unexpected(setup_error("Failed to create the HTTP client"));
  return HttpClient(std::move(impl));
}

tl::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) {
  if (!impl_) return tl::unexpected(build_error("the HTTP client has been moved from"));
  if (!is_token(request.method)) return tl::unexpected(build_error("invalid method"));
  auto url = parse_url(request.url);
  if (!url) return tl::unexpected(url.error());

  const bool sends_body = request.method == "POST" || request.body.has_value();
  auto header_list = build_header_list(request, sends_body);
  if (!header_list) return tl::unexpected(header_list.error());

  const HttpClientOptions& options = impl_->options;
  // curl reads a limit of 0 as none at all.
  if (options.timeout <= std::chrono::milliseconds::zero()) {
    return tl::unexpected(describe(CURLE_OPERATION_TIMEDOUT, ""));
  }
  if (options.stop.stop_requested()) return tl::unexpected(cancelled_error());

  Transfer transfer;
  transfer.mode = request.body_mode;
  transfer.max_body_bytes = options.max_body_bytes;
  transfer.stop = options.stop;
  std::array<char, CURL_ERROR_SIZE + 1> error_buffer{};

  const std::lock_guard lock(impl_->mutex);
  // Declared after everything it points to, so it goes first.
  const EasyHandle easy(curl_easy_init());
  if (!easy) return tl::unexpected(describe(CURLE_OUT_OF_MEMORY, ""));
  CURL* handle = easy.get();

  OptionSetter set(handle);
  set(CURLOPT_SHARE, impl_->share.get());
  set(CURLOPT_ERRORBUFFER, error_buffer.data());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CURLU, url->handle());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header_data);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &on_body_data);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  set(CURLOPT_HTTPHEADER, header_list->get());
  apply_client_options(set, options);
  apply_method(set, request, sends_body, transfer);
  if (set.result() != CURLE_OK) {
    return tl::unexpected(build_error(shown_curl_text(set.result(), error_buffer.data())));
  }

  const CURLcode rc = perform(handle, transfer);
  if (!transfer.head_complete) {
    if (transfer.cancelled) return tl::unexpected(cancelled_error());
    HttpError error = describe(rc, error_buffer.data());
    long os_errno = 0;
    if (rc == CURLE_COULDNT_CONNECT && curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK) {
      error.connect_errno = static_cast<int>(os_errno);
    }
    return tl::unexpected(std::move(error));
  }

  // Built in place: the answer is never moved or copied on its way out.
  tl::expected<HttpResponse, HttpError> result(tl::in_place);
  HttpResponse& response = *result;
  response.status = transfer.status;
  response.headers = std::move(transfer.headers);
  if (transfer.skipped) {
    response.body_skipped = true;
  } else if (rc == CURLE_OK) {
    long code = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0) response.status = code;
    response.body = std::move(transfer.body);
  } else if (transfer.too_large) {
    response.body_error = HttpError{fmt::format("Response body is larger than {} bytes", options.max_body_bytes)};
  } else if (transfer.cancelled) {
    response.body_error = cancelled_error();
  } else {
    response.body_error = describe(rc, error_buffer.data());
  }
  return result;
}

}  // namespace moxtrellan::support
