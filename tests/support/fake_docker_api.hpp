#pragma once
// A stand-in for the Docker Engine on a Unix socket: the API paths below /v1.47 that the
// agent uses (_ping, containers/json, containers/{id}/stats), with replies shaped like the
// Engine API's published examples.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.hpp"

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
  explicit FakeDockerEngine(const std::string& socket_path);
  FakeDockerEngine(const FakeDockerEngine&) = delete;
  FakeDockerEngine& operator=(const FakeDockerEngine&) = delete;

  // Listed in the order added.
  void add_container(FakeContainer container);
  // Answers every request for this path (without query, e.g. "/v1.47/_ping") with `response`.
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
  FakeResponse list_answer(std::string_view query);
  FakeResponse stats_answer(std::string_view id);

  mutable std::mutex mutex_;
  std::vector<FakeContainer> containers_;
  std::map<std::string, FakeResponse> overrides_;
  FakeHttpServer server_;
};

// A full-length container id: the prefix followed by hex digits up to 64 characters.
std::string docker_id(std::string_view prefix);

}  // namespace moxtrellan::testkit
