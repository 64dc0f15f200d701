/*
 * Talks to the Docker Engine over its Unix socket through one HTTP client. connect only checks
 * that the path exists and builds the client. negotiate then sends an unversioned ping whose
 * "API-Version" header sets version_. get puts that version in front of every later path. send
 * turns a failed transport, an unreadable body or an error status into one line of text, and
 * list_containers and container_stats read the body into records. Callers therefore get either
 * records or a message. Call negotiate before the versioned requests, because until it succeeds
 * version_ stays at the preferred version.
 */
#include "collector/docker/engine_client.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "support/json_text.hpp"
#include "support/os_error.hpp"
#include "support/percent_encode.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::docker {
namespace {

constexpr std::string_view kUnixScheme = "unix://";
// The host part only fills the Host header: requests go over the socket.
constexpr std::string_view kBaseUrl = "http://localhost";

// Any 2xx status counts as success, and so do 304 and 101; every other status, such as 404 or 500,
// becomes an error in send.
bool is_success(long status) { return (status >= 200 && status <= 299) || status == 304 || status == 101; }

// The engine's message from an error answer: the "message" of its JSON error object, else
// the body, else the status's reason phrase.
std::string error_message(long status, const std::string& body) {
  // The JSON error object is tried first. A body that is not JSON, or does not read as an
  // ErrorReply, falls through to its trimmed text.
  if (auto parsed = support::parse_json(body)) {
    if (auto reply = support::read_record<ErrorReply>(*parsed)) return support::log_excerpt(reply->message);
  }
  const auto text = support::trim_blanks_and_line_breaks(body);
  // A blank body falls back on the status's reason phrase, and on a fixed placeholder when the
  // status has none.
  if (text.empty()) return std::string(support::reason_phrase(status).value_or("<unknown status code>"));
  return support::log_excerpt(text);
}

// The reader's message comes alone when there is no path, and otherwise with the path into the
// reply where reading failed; both are cut to log size.
std::string describe_read_error(const support::ReadError& error) {
  const auto message = support::log_excerpt(error.message);
  if (error.path.empty()) return message;
  return fmt::format("{} at {}", message, support::log_excerpt(error.path_text()));
}

// The first JSON document of a body that holds documents one per line; none for a body of
// white space alone.
tl::expected<std::optional<nlohmann::json>, std::string> first_document(const std::string& body) {
  // A blank body is a success with no document, which container_stats turns into an empty optional
  // rather than an error.
  if (support::trim_blanks_and_line_breaks(body).empty()) return std::nullopt;
  // A single document, however it is laid out.
  if (auto whole = support::parse_json(body)) return std::optional<nlohmann::json>(std::move(*whole));
  // When the whole body is not one document, it is read line by line. Blank lines are skipped, and
  // the first other line decides: it is returned parsed, or its parse error is returned, and the
  // lines after it are never read. For example, "\n{"a":1}\n{"a":2}\n" fails as a whole, skips the
  // empty first line and gives {"a":1}.
  std::string_view rest = body;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    // When no newline is left, the rest is the final line, and rest becomes empty so the loop ends
    // after it.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (support::trim_blanks_and_line_breaks(line).empty()) continue;
    auto parsed = support::parse_json(line);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    return std::optional<nlohmann::json>(std::move(*parsed));
  }
  return std::nullopt;
}

// Digits only: no sign.
std::optional<unsigned> parse_number(std::string_view digits) {
  // The digit check runs first, so "+1" or " 1" is refused here whatever parse_u32 would accept;
  // range limits are left to parse_u32.
  if (!support::all_ascii_digits(digits)) return std::nullopt;
  return support::parse_u32(digits);
}

}  // namespace

std::string ApiVersion::text() const { return fmt::format("{}.{}", major_part, minor_part); }

// The text is split at the first dot, and both sides must be digits only. So "1.41" gives {1, 41},
// while "1", "v1.41" and "1.41.2" give none, the last because its second part "41.2" holds a dot.
std::optional<ApiVersion> parse_api_version(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto first = parse_number(text.substr(0, dot));
  const auto second = parse_number(text.substr(dot + 1));
  if (!first || !second) return std::nullopt;
  return ApiVersion{*first, *second};
}

// The version is capped at the preferred one. No header or an unreadable one gives 1.47, and
// "1.45" gives {1, 45}. "1.48" or "2.0" also give 1.47, since the defaulted <=> compares
// major_part first, then minor_part.
ApiVersion choose_api_version(std::optional<std::string_view> offered) {
  if (!offered) return kPreferredApiVersion;
  const auto version = parse_api_version(*offered);
  if (!version || *version >= kPreferredApiVersion) return kPreferredApiVersion;
  return *version;
}

std::string socket_path_of(std::string_view socket) {
  if (socket.starts_with(kUnixScheme)) socket.remove_prefix(kUnixScheme.size());
  return std::string(socket);
}

DockerEngineClient::DockerEngineClient(std::string socket_path, support::HttpClient client)
    : socket_path_(std::move(socket_path)), client_(std::move(client)) {}

tl::expected<DockerEngineClient, std::string> DockerEngineClient::connect(std::string_view socket,
                                                                         DockerEngineOptions options,
                                                                         std::stop_token stop) {
  auto path = socket_path_of(socket);
  std::error_code ec;
  // An empty path, a missing path and an error while checking all count as not found. Nothing is
  // sent here, so a socket that exists but refuses connections shows up only at the first request.
  if (path.empty() || !std::filesystem::exists(path, ec) || ec) {
    return tl::unexpected(fmt::format("Socket not found: {}", support::log_text(path)));
  }
  // The timeout and stop token are fixed here for every request this client will make.
  support::HttpClientOptions http;
  http.timeout = options.timeout;
  http.unix_socket_path = path;
  http.stop = std::move(stop);
  auto client = support::HttpClient::create(std::move(http));
  if (!client) return tl::unexpected(client.error().message);
  return DockerEngineClient(std::move(path), std::move(*client));
}

// Only timeouts and transport failures are reworded. A transport failure that carries a connect
// errno names the socket and the OS error; other transport failures name the socket and give the
// client's message. Setup, build and cancelled failures pass the client's message through
// unchanged.
std::string DockerEngineClient::describe(const support::HttpError& error) const {
  switch (error.kind) {
    case support::HttpErrorKind::Timeout:
      return "Timeout error";
    case support::HttpErrorKind::Transport:
      if (error.connect_errno != 0) {
        return fmt::format("Couldn't connect to the Docker socket {}: {}", support::log_text(socket_path_),
                           support::os_error_text(error.connect_errno));
      }
      return fmt::format("Request over the Docker socket {} failed: {}", support::log_text(socket_path_),
                         error.message);
    case support::HttpErrorKind::Setup:
    case support::HttpErrorKind::Build:
    case support::HttpErrorKind::Cancelled:
      break;
  }
  return error.message;
}

// The URL is the fixed host followed by the path, so path_and_query has to begin with "/".
tl::expected<support::HttpResponse, std::string> DockerEngineClient::send(const std::string& path_and_query) {
  support::HttpRequest request;
  request.method = "GET";
  request.url = fmt::format("{}{}", kBaseUrl, path_and_query);
  request.headers = {{"Content-Type", "application/json"}};
  auto response = client_.send(request);
  if (!response) return tl::unexpected(describe(response.error()));
  // A body the client could not read is an error even under a success status, so callers never
  // parse it.
  if (response->body_error) return tl::unexpected(describe(*response->body_error));
  // For example, a 404 whose body is {"message":"No such container: abc"} gives "Docker responded
  // with status code 404: No such container: abc".
  if (!is_success(response->status)) {
    return tl::unexpected(fmt::format("Docker responded with status code {}: {}", response->status,
                                      error_message(response->status, response->body)));
  }
  return std::move(*response);
}

tl::expected<std::string, std::string> DockerEngineClient::get(std::string_view path_and_query) {
  // Under a negotiated 1.45, "/containers/json?..." is sent as "/v1.45/containers/json?...".
  auto response = send(fmt::format("/v{}{}", version_.text(), path_and_query));
  if (!response) return tl::unexpected(std::move(response.error()));
  return std::move(response->body);
}

tl::expected<void, std::string> DockerEngineClient::negotiate() {
  // The ping is unversioned so it works before any version is agreed. A failed ping leaves
  // version_ as it was, and a missing header gives the preferred version.
  auto response = send("/_ping");
  if (!response) return tl::unexpected(std::move(response.error()));
  const std::string* offered = response->header("API-Version");
  version_ = choose_api_version(offered ? std::optional<std::string_view>(*offered) : std::nullopt);
  return {};
}

tl::expected<std::string, std::string> DockerEngineClient::ping() { return get("/_ping"); }

tl::expected<std::vector<ContainerSummary>, std::string> DockerEngineClient::list_containers(
    bool all, const nlohmann::json& filters) {
  // The filters object is made compact and percent-encoded, so its braces and quotes fit in one
  // query value.
  auto body = get(fmt::format("/containers/json?all={}&size=false&filters={}", all ? "true" : "false",
                              support::percent_encode(support::to_compact(filters))));
  if (!body) return tl::unexpected(std::move(body.error()));
  auto parsed = support::parse_json(*body);
  if (!parsed) return tl::unexpected(fmt::format("invalid JSON reply: {}", parsed.error()));
  // Every entry must read as a ContainerSummary; a single bad entry fails the whole list with the
  // reader's path.
  auto list = support::read_record<std::vector<ContainerSummary>>(*parsed);
  if (!list) return tl::unexpected(describe_read_error(list.error()));
  return std::move(*list);
}

tl::expected<std::optional<StatsReply>, std::string> DockerEngineClient::container_stats(std::string_view id) {
  // The id is percent-encoded so that a "/" or "?" in it cannot change the path; stream=false asks
  // for one answer instead of a stream.
  auto body = get(fmt::format("/containers/{}/stats?stream=false&one-shot=true", support::percent_encode(id)));
  if (!body) return tl::unexpected(std::move(body.error()));
  auto document = first_document(*body);
  if (!document) return tl::unexpected(fmt::format("invalid JSON reply: {}", document.error()));
  if (!*document) return std::optional<StatsReply>{};
  auto stats = support::read_record<StatsReply>(**document);
  if (!stats) return tl::unexpected(describe_read_error(stats.error()));
  return std::optional<StatsReply>(std::move(*stats));
}

}  // namespace moxtrellan::collector::docker
