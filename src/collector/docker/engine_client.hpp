#pragma once
// The Docker Engine API over its Unix socket. The API version of every request is agreed
// once, by an unversioned ping: 1.47, or the engine's own highest version when that is
// lower. One time limit per request; failures are one line of text.
#include <chrono>
#include <compare>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "collector/docker/api_records.hpp"
#include "support/http_client.hpp"

namespace moxtrellan::collector::docker {

struct ApiVersion {
  unsigned major_part = 1;
  unsigned minor_part = 47;

  auto operator<=>(const ApiVersion&) const = default;
  // "1.47"
  std::string text() const;
};

// The version the collector asks for when the engine offers it.
inline constexpr ApiVersion kPreferredApiVersion{1, 47};

// "1.41" as an ApiVersion; none for any other form.
std::optional<ApiVersion> parse_api_version(std::string_view text);

// The version to use with an engine whose ping named `offered` ("API-Version"): the
// preferred one when the engine offers it or names none, the engine's own otherwise.
ApiVersion choose_api_version(std::optional<std::string_view> offered);

struct DockerEngineOptions {
  // Time limit of every request, from connecting to the last byte of the answer.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

// The socket text with one leading "unix://" removed; any other text is a path as it is.
std::string socket_path_of(std::string_view socket);

class DockerEngineClient {
 public:
  // Checks that something exists at the socket path ("Socket not found: {}"); sends nothing.
  // Once `stop` is requested, the requests are abandoned (support::HttpClientOptions::stop).
  static tl::expected<DockerEngineClient, std::string> connect(std::string_view socket,
                                                              DockerEngineOptions options = {},
                                                              std::stop_token stop = {});

  // GET /_ping without a version; the answer's "API-Version" header sets the version of
  // every later request.
  tl::expected<void, std::string> negotiate();
  // GET /v{version}/_ping; the reply body.
  tl::expected<std::string, std::string> ping();
  // GET /containers/json?all=..&size=false&filters=<compact JSON>.
  tl::expected<std::vector<ContainerSummary>, std::string> list_containers(bool all, const nlohmann::json& filters);
  // GET /containers/{id}/stats?stream=false&one-shot=true: the first statistics object,
  // nothing when the body holds none.
  tl::expected<std::optional<StatsReply>, std::string> container_stats(std::string_view id);

  const std::string& socket_path() const { return socket_path_; }
  const ApiVersion& api_version() const { return version_; }

 private:
  DockerEngineClient(std::string socket_path, support::HttpClient client);
  // One GET of `path_and_query` as given; the answer when its status is a success.
  tl::expected<support::HttpResponse, std::string> send(const std::string& path_and_query);
  // One GET below the version prefix; the body of a successful answer.
  tl::expected<std::string, std::string> get(std::string_view path_and_query);
  // A transport failure, naming the socket.
  std::string describe(const support::HttpError& error) const;

  std::string socket_path_;
  support::HttpClient client_;
  ApiVersion version_ = kPreferredApiVersion;
};

}  // namespace moxtrellan::collector::docker
