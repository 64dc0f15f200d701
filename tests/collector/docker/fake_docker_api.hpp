#pragma once
// A stand-in for the Docker Engine on a Unix socket: the API paths that the agent uses
// (_ping, containers/json, containers/{id}/stats), unversioned or below a version prefix
// ("/v1.41/..."), with replies shaped like the Engine API's published examples. Every
// answer carries the engine's highest API version in "Api-Version"; a request for a higher
// version is refused with 400, as a real engine does. Statistics asked for in one shot come
// with a zeroed precpu_stats, from engines that know "one-shot" (API 1.41 and later).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/fake_http_server.hpp"

namespace moxtrellan::testkit {

struct FakeContainer {
  std::string id;                  // the full 64-character id
  std::vector<std::string> names;  // as the engine lists them ("/web")
  std::string image = "nginx:latest";
  std::string state = "running";
  std::string status = "Up 2 hours";
  // The statistics object; an example object unless replaced.
  nlohmann::json stats = nullptr;
  // Replaces the whole statistics answer (an error status, an empty body, ...).
  std::optional<FakeResponse> stats_response;
  // Keys left out of the container's list entry ("Names", "State", ...).
  std::vector<std::string> omit_keys;
};

class FakeDockerEngine {
 public:
  explicit FakeDockerEngine(const std::string& socket_path, std::string api_version = "1.47");
  FakeDockerEngine(const FakeDockerEngine&) = delete;
  FakeDockerEngine& operator=(const FakeDockerEngine&) = delete;

  // Listed in the order added.
  void add_container(FakeContainer container);
  // Replaces the statistics object of the container with this full id.
  void set_stats(const std::string& id, nlohmann::json stats);
  // Takes the container with this full id off the list.
  void remove_container(const std::string& id);
  // Answers every request for this path (as sent, without query, e.g. "/_ping" or
  // "/v1.47/containers/json") with `response`.
  void override_path(std::string path, FakeResponse response);

  FakeHttpServer& server() { return server_; }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The targets (path and query) of the requests so far, in order.
  std::vector<std::string> targets() const;

  // A statistics object like the one in the Engine API's documentation: two networks,
  // four CPUs, cgroup v1 block I/O entries.
  static nlohmann::json example_stats();
  // A list entry like the one in the Engine API's documentation.
  static nlohmann::json list_entry(const FakeContainer& container);

 private:
  FakeResponse answer(const RecordedRequest& request);
  using Query = std::map<std::string, std::string>;
  FakeResponse route(std::string_view path, const Query& query);
  FakeResponse list_answer(const Query& params);
  FakeResponse stats_answer(std::string_view id, const Query& params);
  FakeResponse engine_json(int status, const nlohmann::json& body) const;

  std::string api_version_;
  mutable std::mutex mutex_;
  std::vector<FakeContainer> containers_;
  std::map<std::string, FakeResponse> overrides_;
  FakeHttpServer server_;
};

// A full-length container id: the prefix followed by hex digits up to 64 characters.
std::string docker_id(std::string_view prefix);

}  // namespace moxtrellan::testkit
