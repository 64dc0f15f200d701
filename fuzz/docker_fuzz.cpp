// The Docker collector against an engine on a Unix socket whose answers come from the
// input: up to four bodies separated by "~~~~", the container list first, then one
// statistics reply per container. A body starting with "!" comes with status 500 (an
// error reply). The cycle's value reads back as JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "collector/docker/docker_collector.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "kit/quiet_logging.hpp"
#include "kit/raw_server.hpp"
#include "kit/scratch_dir.hpp"

using namespace moxtrellan;
using namespace moxtrellan::collector::docker;

namespace {

std::string http_reply(std::string_view part) {
  const bool failed = part.starts_with('!');
  if (failed) part.remove_prefix(1);
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                     failed ? "500 Internal Server Error" : "200 OK", part.size(), part);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enable_quiet_logging();
  static const fuzz::ScratchDir scratch;
  static const std::string socket = scratch.path() + "/docker.sock";
  static const auto server = fuzz::RawServer::unix_socket(socket);

  std::vector<std::string> replies;
  for (const auto& part : fuzz::split_parts(fuzz::as_text(data, size), "~~~~", 4)) replies.push_back(http_reply(part));
  server->serve(std::move(replies));

  DockerEngineOptions options;
  options.timeout = std::chrono::milliseconds(500);
  auto client = DockerEngineClient::connect("unix://" + socket, options);
  fuzz::check(client.has_value(), "the engine client could not be built");
  DockerConfig config;
  config.include_stopped = true;
  config.ignore_containers = {"ignored", "0123"};
  DockerCollector collector(std::move(*client), config);
  if (auto value = collector.collect()) fuzz::expect_reads_back(*value);
  server->serve({});
  return 0;
}
