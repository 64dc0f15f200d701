// Memory and time of the Redis collector for INFO replies as large as a reply may be
// (8 MiB), served by the test kit's fake Redis server in a child process so that only the
// collector's own memory is measured.
//
//   redis_large_info keyspace|fields|entries|value|control [collections]
//
// keyspace: some 850,000 short keyspace lines ("db<N>:"); fields: some 800,000 distinct
// fields; entries: the most keyspace entries a reply may list, 800 bytes each, then fields;
// value: one value of 8 MiB; control: the most keyspace entries, then control bytes shared
// by the six reported texts. Prints the reply's size, the time and outcome of each
// collection (with the size of its value written out), the time a stop takes when it
// comes as the server gets the last INFO, and the peak resident memory (VmHWM) of this
// process.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "served_child.hpp"
#include "collector/redis/fake_redis_server.hpp"
#include "collector/redis/large_info.hpp"
#include "collector/redis/redis_collector.hpp"
#include "support/json_text.hpp"

namespace {

using moxtrellan::collector::redis::RedisCollector;
using moxtrellan::collector::redis::RedisConfig;
using moxtrellan::testkit::FakeRedisAnswer;
using moxtrellan::testkit::FakeRedisServer;
using moxtrellan::testkit::LargeInfo;
using Clock = std::chrono::steady_clock;

// The shapes by the names main() accepts.
std::optional<LargeInfo> shape_named(std::string_view name) {
  if (name == "keyspace") return LargeInfo::KeyspaceLines;
  if (name == "fields") return LargeInfo::DistinctFields;
  if (name == "entries") return LargeInfo::LongEntries;
  if (name == "value") return LargeInfo::OneValue;
  if (name == "control") return LargeInfo::ControlBytes;
  return std::nullopt;
}

// Serves `info` to every INFO, writing a byte to `asked` for each; hands its port over.
void serve(const std::string& info, int asked, const moxtrellan::bench::ServedChild::HandOver& hand_over) {
  const std::string reply = moxtrellan::testkit::bulk_string(info);
  std::printf("reply: %zu bytes of INFO\n", info.size());
  std::fflush(stdout);
  FakeRedisServer server([&](std::size_t, const std::vector<std::string>& command) -> std::optional<FakeRedisAnswer> {
    if (!command.empty() && command.front() == "INFO") {
      const char byte = 1;
      if (write(asked, &byte, 1) != 1) std::_Exit(1);
      return FakeRedisAnswer::bytes(reply);
    }
    return FakeRedisAnswer::bytes("+PONG\r\n");
  });
  hand_over(std::to_string(server.port()));
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto shape = shape_named(argc > 1 ? argv[1] : "");
  if (!shape) {
    std::fprintf(stderr, "usage: redis_large_info keyspace|fields|entries|value|control [collections]\n");
    return 2;
  }
  const int collections = argc > 2 ? std::atoi(argv[2]) : 5;

  // The server's process is made first, while this one has no thread yet. The reply is made
  // there, so that this process never holds it.
  int asked[2];
  if (pipe(asked) != 0) return 1;
  const auto served = moxtrellan::bench::ServedChild::start(
      [&](const auto& hand_over) { serve(moxtrellan::testkit::large_info(*shape), asked[1], hand_over); });
  if (!served) return 1;
  close(asked[1]);
  char c = 0;

  int status = 0;
  {
    std::printf("before: %s\n", moxtrellan::bench::status_line("VmHWM").c_str());
    RedisConfig config;
    config.port = static_cast<std::uint16_t>(std::stoi(served->line()));
    std::stop_source stop;
    auto collector = RedisCollector::create(config, {}, stop.get_token());
    if (!collector) {
      std::fprintf(stderr, "%s\n", collector.error().display().c_str());
      status = 1;
    }
    for (int i = 0; collector && i < collections; ++i) {
      const auto start = Clock::now();
      const auto value = (*collector)->collect();
      if (read(asked[0], &c, 1) != 1) return 1;
      std::printf("collection %d: %.1f ms, %s\n", i + 1, ms_since(start),
                  value ? fmt::format("{} keyspace entries, {} bytes written", (*value)["keyspace"].size(),
                                      moxtrellan::support::to_compact(*value).size())
                              .c_str()
                        : value.error().display().c_str());
    }
    if (collector) {
      // The stop comes from another thread as the server gets the INFO, as the agent's
      // signal listener would give it: the collection under way ends once its reply has
      // been read and turned into the value.
      Clock::time_point stopped{};
      std::thread stopper([&] {
        char byte = 0;
        if (read(asked[0], &byte, 1) != 1) return;
        stopped = Clock::now();
        stop.request_stop();
      });
      const auto value = (*collector)->collect();
      const auto ended = Clock::now();
      stopper.join();
      std::printf("stop during a collection: %.1f ms, %s\n",
                  std::chrono::duration<double, std::milli>(ended - stopped).count(),
                  value ? "collected" : value.error().display().c_str());
    }
    std::printf("after: %s\n", moxtrellan::bench::status_line("VmHWM").c_str());
  }
  return status;
}
