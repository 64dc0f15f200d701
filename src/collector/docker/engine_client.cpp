#include "collector/docker/engine_client.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "support/json_text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::docker {
namespace {

constexpr std::string_view unix_scheme = "unix://";
// The host part only fills the Host header: requests go over the socket.
constexpr std::string_view base_url = "http://localhost";
// How much of an error body that is not the engine's JSON error object is shown.
constexpr std::size_t shown_body_bytes = 200;

bool is_success(long status) { return (status >= 200 && status <= 299) || status == 304 || status == 101; }

std::string describe_http_error(const support::HttpError& error) {
  if (error.kind == support::HttpErrorKind::Timeout) return "Timeout error";
  return error.message;
}

std::string trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The engine's message from an error answer: the "message" of its JSON error object, else
// the start of the body, else the status's reason phrase.
std::string error_message(long status, const std::string& body) {
  if (auto parsed = support::parse_json(body)) {
    if (auto reply = support::read_record<ErrorReply>(*parsed)) return std::move(reply->message);
  }
  auto text = trim(body);
  if (text.empty()) return std::string(support::reason_phrase(status).value_or("<unknown status code>"));
  if (text.size() > shown_body_bytes) {
    text.resize(shown_body_bytes);
    text += "...";
  }
  // One line: the body's own line breaks and other control characters become blanks.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return support::to_utf8_lossy(text);
}

std::string describe_read_error(const support::ReadError& error) {
  if (error.path.empty()) return error.message;
  return fmt::format("{} at {}", error.message, error.path_text());
}

// The first JSON document of a body that holds documents one per line; none for a body of
// white space alone.
tl::expected<std::optional<nlohmann::json>, std::string> first_document(const std::string& body) {
  if (trim(body).empty()) return std::nullopt;
  // A single document, however it is laid out.
  if (auto whole = support::parse_json(body)) return std::optional<nlohmann::json>(std::move(*whole));
  std::string_view rest = body;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (trim(line).empty()) continue;
    auto parsed = support::parse_json(line);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    return std::optional<nlohmann::json>(std::move(*parsed));
  }
  return std::nullopt;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '_' || byte == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::string socket_path_of(std::string_view socket) {
  if (socket.starts_with(unix_scheme)) socket.remove_prefix(unix_scheme.size());
  return std::string(socket);
}

DockerEngineClient::DockerEngineClient(std::string socket_path, support::HttpClient client)
    : socket_path_(std::move(socket_path)), client_(std::move(client)) {}

tl::expected<DockerEngineClient, std::string> DockerEngineClient::connect(std::string_view socket,
                                                                         DockerEngineOptions options) {
  auto path = socket_path_of(socket);
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec) || ec) {
    return tl::unexpected(fmt::format("Socket not found: {}", path));
  }
  support::HttpClientOptions http;
  http.timeout = options.timeout;
  http.unix_socket_path = path;
  auto client = support::HttpClient::create(std::move(http));
  if (!client) return tl::unexpected(client.error().message);
  return DockerEngineClient(std::move(path), std::move(*client));
}

tl::expected<std::string, std::string> DockerEngineClient::get(const std::string& path_and_query) {
  support::HttpRequest request;
  request.method = "GET";
  request.url = fmt::format("{}{}{}", base_url, docker_api_prefix, path_and_query);
  request.headers = {{"Content-Type", "application/json"}};
  auto response = client_.send(request);
  if (!response) return tl::unexpected(describe_http_error(response.error()));
  if (response->body_error) return tl::unexpected(describe_http_error(*response->body_error));
  if (!is_success(response->status)) {
    return tl::unexpected(fmt::format("Docker responded with status code {}: {}", response->status,
                                      error_message(response->status, response->body)));
  }
  return std::move(response->body);
}

tl::expected<std::string, std::string> DockerEngineClient::ping() { return get("/_ping"); }

tl::expected<std::vector<ContainerSummary>, std::string> DockerEngineClient::list_containers(
    bool all, const nlohmann::json& filters) {
  auto body = get(fmt::format("/containers/json?all={}&size=false&filters={}", all ? "true" : "false",
                              percent_encode(support::to_compact(filters))));
  if (!body) return tl::unexpected(std::move(body.error()));
  auto parsed = support::parse_json(*body);
  if (!parsed) return tl::unexpected(fmt::format("invalid JSON reply: {}", parsed.error()));
  auto list = support::read_record<std::vector<ContainerSummary>>(*parsed);
  if (!list) return tl::unexpected(describe_read_error(list.error()));
  return std::move(*list);
}

tl::expected<std::optional<StatsReply>, std::string> DockerEngineClient::container_stats(std::string_view id) {
  auto body = get(fmt::format("/containers/{}/stats?stream=false&one-shot=true", percent_encode(id)));
  if (!body) return tl::unexpected(std::move(body.error()));
  auto document = first_document(*body);
  if (!document) return tl::unexpected(fmt::format("invalid JSON reply: {}", document.error()));
  if (!*document) return std::optional<StatsReply>{};
  auto stats = support::read_record<StatsReply>(**document);
  if (!stats) return tl::unexpected(describe_read_error(stats.error()));
  return std::optional<StatsReply>(std::move(*stats));
}

}  // namespace moxtrellan::collector::docker
