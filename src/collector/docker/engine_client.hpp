#pragma once
// The Docker Engine API over its Unix socket: API version 1.47, fixed (no negotiation),
// one time limit per request. Failures are one line of text.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "collector/docker/api_records.hpp"
#include "support/http_client.hpp"

namespace moxtrellan::collector::docker {

inline constexpr std::string_view docker_api_prefix = "/v1.47";

struct DockerEngineOptions {
  // Time limit of every request, from connecting to the last byte of the answer.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

// Percent-encodes every byte but letters, digits, "-", "_" and "~" (a "." as well, so that
// no value reads as a "." or ".." path segment).
std::string percent_encode(std::string_view text);

// The socket text with one leading "unix://" removed; any other text is a path as it is.
std::string socket_path_of(std::string_view socket);

class DockerEngineClient {
 public:
  // Checks that something exists at the socket path ("Socket not found: {}"); sends nothing.
  static tl::expected<DockerEngineClient, std::string> connect(std::string_view socket,
                                                              DockerEngineOptions options = {});

  // GET /_ping; the reply body.
  tl::expected<std::string, std::string> ping();
  // GET /containers/json?all=..&size=false&filters=<compact JSON>.
  tl::expected<std::vector<ContainerSummary>, std::string> list_containers(bool all, const nlohmann::json& filters);
  // GET /containers/{id}/stats?stream=false&one-shot=true: the first statistics object,
  // nothing when the body holds none.
  tl::expected<std::optional<StatsReply>, std::string> container_stats(std::string_view id);

  const std::string& socket_path() const { return socket_path_; }

 private:
  DockerEngineClient(std::string socket_path, support::HttpClient client);
  // One GET below the version prefix; the body of a successful answer.
  tl::expected<std::string, std::string> get(const std::string& path_and_query);

  std::string socket_path_;
  support::HttpClient client_;
};

}  // namespace moxtrellan::collector::docker
