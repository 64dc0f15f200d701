/*
 * Runs DockerCollector against a fake engine listening on a Unix socket in a temporary directory,
 * and checks both the requests it sends and the JSON it reports. The fixture makes the socket path
 * and starts the engine there; create() swaps the config's default socket for that path, so each
 * collector talks to the fake. Resetting or emplacing engine_ stops or restarts the engine during
 * a test. The cases cover creation (ping, API version choice, error texts), health and transport
 * failures, and collection: list queries, statistics requests, CPU deltas between collections,
 * names, ignore rules and failures confined to one container.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/docker/docker_collector.hpp"
#include "collector/docker/fake_docker_api.hpp"
#include "support/json_text.hpp"
#include "support/os_error.hpp"
#include "support/unique_fd.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/log_capture.hpp"

namespace moxtrellan::collector::docker {
namespace {

using testkit::count_containing;
using testkit::LogCapture;
using nlohmann::json;
using testkit::docker_id;
using testkit::FakeContainer;
using testkit::FakeDockerEngine;
using testkit::FakeResponse;

// Percent-encoded filter query that the list request carries when stopped containers are left out.
// It is compared verbatim against the request targets.
constexpr const char* kRunningFilter = "%7B%22status%22%3A%5B%22running%22%5D%7D";

class DockerCollectorTest : public ::testing::Test {
 protected:
  // Member order matters: dir_ is built before socket_ takes a path inside it, and socket_ before
  // engine_ starts listening on it.
  DockerCollectorTest() : socket_((dir_.path() / "docker.sock").string()), engine_(std::in_place, socket_) {}

  // Only a config that still holds the default socket is redirected to the fixture's socket, so
  // tests can pass other socket strings unchanged. The timeout goes into DockerEngineOptions and
  // bounds each engine request.
  Result<std::unique_ptr<DockerCollector>> create(DockerConfig config = {}, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (config.socket == kDefaultDockerSocket) config.socket = socket_;
    return DockerCollector::create(std::move(config), DockerEngineOptions{timeout});
  }

  // Marks the test failed and returns null when creation fails, so callers check the result with
  // ASSERT_TRUE before use.
  std::unique_ptr<DockerCollector> ready(DockerConfig config = {}) {
    auto created = create(std::move(config));
    EXPECT_TRUE(created) << created.error().display();
    return created ? std::move(*created) : nullptr;
  }

  FakeDockerEngine& engine() { return *engine_; }

  // A container whose id docker_id builds from id_start, with one name carrying the engine's
  // leading slash and a state that defaults to running.
  static FakeContainer container(const std::string& name, const std::string& id_start, std::string state = "running") {
    FakeContainer c;
    c.id = docker_id(id_start);
    c.names = {"/" + name};
    c.state = std::move(state);
    return c;
  }

  // Reported names in the order the collector lists its containers.
  static std::vector<std::string> names_of(const json& value) {
    std::vector<std::string> names;
    for (const auto& c : value["containers"]) names.push_back(c["name"].get<std::string>());
    return names;
  }

  testkit::TempDir dir_;
  std::string socket_;
  // Kept in an optional so a test can stop the engine with reset and start a fresh one on the same
  // socket with emplace.
  std::optional<FakeDockerEngine> engine_;
};

// ---- set-up, health, shutdown

TEST_F(DockerCollectorTest, CreatePingsTheEngineOnceAndLogsTheSocketAsWritten) {
  LogCapture capture;
  auto collector = ready(DockerConfig{.socket = "unix://" + socket_});
  ASSERT_TRUE(collector);
  const auto lines = capture.take();
  EXPECT_EQ(count_containing(lines, "DEBUG moxtrellan_agent::collector::docker: Connected to Docker at unix://" + socket_ +
                                        " (API 1.47)"),
            1U);

  const auto requests = engine().requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/_ping");  // no version: the engine's answer names its own
  ASSERT_NE(requests[0].header("Content-Type"), nullptr);
  EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(requests[0].body.empty());

  // Metadata comes from the collector itself and needs no further request, so the engine has still
  // seen only the ping.
  const auto meta = collector->metadata();
  EXPECT_EQ(meta.name, "docker");
  EXPECT_EQ(meta.display_name, "Docker Containers");
  EXPECT_EQ(meta.version, "0.1.131");
}

TEST_F(DockerCollectorTest, CreateFailsWithoutSendingWhenNothingIsAtTheSocketPath) {
  const std::string absent = (dir_.path() / "absent.sock").string();
  const struct {
    std::string socket;
    std::string message;
  } cases[] = {
      {absent, "Failed to connect to Docker: Socket not found: " + absent},
      {"unix://" + absent, "Failed to connect to Docker: Socket not found: " + absent},
      {"tcp://127.0.0.1:2375", "Failed to connect to Docker: Socket not found: tcp://127.0.0.1:2375"},
      {"", "Failed to connect to Docker: Socket not found: "},
  };
  for (const auto& c : cases) {
    auto created = DockerCollector::create(DockerConfig{.socket = c.socket});
    ASSERT_FALSE(created) << c.socket;
    EXPECT_EQ(created.error(), CollectorError::init(c.message));
  }
  // The fixture's engine listens on a different path, so its request count stays zero.
  EXPECT_EQ(engine().server().request_count(), 0U);
}

TEST_F(DockerCollectorTest, AFailedPingFailsCreation) {
  // The ping answers 500 with the engine's JSON error, and the error text shows that object's
  // message field.
  engine().override_path("/_ping", FakeResponse::json(500, R"({"message":"daemon is shutting down"})"));
  auto created = create();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(),
            CollectorError::init("Docker ping failed: Docker responded with status code 500: daemon is shutting down"));

  // An error body that is not the engine's JSON shows its text.
  engine().override_path("/_ping", FakeResponse::text(503, "Service\r\nUnavailable\n"));
  created = create();
  ASSERT_FALSE(created);
  // The trailing line feed is gone, and the inner carriage return and line feed are written as \r
  // and \n.
  EXPECT_EQ(created.error().message(), "Docker ping failed: Docker responded with status code 503: Service\\r\\nUnavailable");

  // An empty error body: the status's reason phrase.
  engine().override_path("/_ping", FakeResponse::text(502, ""));
  created = create();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "Docker ping failed: Docker responded with status code 502: Bad Gateway");
}

TEST_F(DockerCollectorTest, AnEngineThatNeverAnswersFailsWithATimeout) {
  auto silent = FakeResponse::text(200, "OK");
  // A ten-minute delay against a 300 ms client timeout, so the ping must end in a Timeout error.
  silent.delay = std::chrono::minutes(10);
  engine().override_path("/_ping", silent);
  auto created = create({}, std::chrono::milliseconds(300));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), CollectorError::init("Docker ping failed: Timeout error"));
}

TEST_F(DockerCollectorTest, EnginesOfAnOlderApiAreSpokenToInTheirOwnVersion) {
  const struct {
    std::string engine;  // the engine's highest API version
    bool sends_header;
    std::string used;
  } cases[] = {
      {"1.41", true, "1.41"},  // Docker 20.10, as Debian 12 ships it
      {"1.24", true, "1.24"},  // older than "one-shot": the engine takes its own second sample
      {"1.47", true, "1.47"},
      {"1.48", true, "1.47"},
      {"1.47", false, "1.47"},
  };
  for (const auto& c : cases) {
    // Each case gets a new engine serving that API version on the same socket.
    engine_.reset();
    engine_.emplace(socket_, c.engine);
    engine().add_container(container("web", "0123"));
    if (!c.sends_header) engine().override_path("/_ping", FakeResponse::text(200, "OK"));

    LogCapture capture;
    auto collector = ready();
    ASSERT_TRUE(collector) << c.engine;
    EXPECT_EQ(count_containing(capture.take(), "Connected to Docker at " + socket_ + " (API " + c.used + ")"), 1U)
        << c.engine;
    auto value = collector->collect();
    ASSERT_TRUE(value) << c.engine << ": " << value.error().display();
    EXPECT_GT((*value)["total_cpu_percent"].get<double>(), 0.0) << c.engine;
    EXPECT_EQ(collector->health_check(), HealthStatus::healthy()) << c.engine;

    const std::string prefix = "/v" + c.used + "/";
    const auto targets = engine().targets();
    // Four targets: create's unversioned ping, the list, one statistics request for the single
    // container, and health_check's versioned ping.
    ASSERT_EQ(targets.size(), 4U) << c.engine;
    EXPECT_EQ(targets[0], "/_ping");
    for (std::size_t i = 1; i < targets.size(); ++i) EXPECT_TRUE(targets[i].starts_with(prefix)) << targets[i];
  }
}

TEST_F(DockerCollectorTest, TransportFailuresNameTheSocket) {
  auto collector = ready();
  ASSERT_TRUE(collector);
  const std::string prefix = "Docker not reachable: Couldn't connect to the Docker socket " + socket_ + ": ";

  engine_.reset();  // the engine stops and takes its socket away
  // Connecting to a path with no file fails with ENOENT, and the message names the socket path.
  EXPECT_EQ(collector->health_check().message(), prefix + support::os_error_text(ENOENT));

  {
    // A stale socket: the file is there, nothing listens on it.
    const support::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(stale.valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy leaves the last byte of the value-initialised sun_path at zero, so the path stays
    // terminated.
    socket_.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // bind creates the socket file but nothing calls listen, so a connection attempt is refused
    // with ECONNREFUSED.
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(collector->health_check().message(), prefix + support::os_error_text(ECONNREFUSED));
    ::unlink(socket_.c_str());
  }

  // A fresh engine whose versioned ping closes without answering. The failure comes after
  // connecting, and its message must name the socket rather than a host such as localhost.
  engine_.emplace(socket_);
  engine().override_path("/v1.47/_ping", FakeResponse::close_without_answer());
  const auto dropped = collector->health_check().message();
  EXPECT_TRUE(dropped.starts_with("Docker not reachable: Request over the Docker socket " + socket_ + " failed: "))
      << dropped;
  EXPECT_EQ(dropped.find("localhost"), std::string::npos) << dropped;
}

TEST_F(DockerCollectorTest, ALongErrorFromTheEngineIsCut) {
  const std::string message(5000, 'x');
  // The engine's 5000-byte message is cut to its first 1,024 bytes, followed by the ellipsis and
  // the full size.
  engine().override_path("/_ping", FakeResponse::json(500, json{{"message", message}}.dump()));
  auto created = create();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "Docker ping failed: Docker responded with status code 500: " +
                                           std::string(1024, 'x') + "\u2026 (5000 bytes)");

  // The invalid final byte lies beyond the cut but is still counted, giving 3001 bytes.
  engine().override_path("/_ping", FakeResponse::text(502, std::string(3000, 'y') + "\xff"));
  created = create();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "Docker ping failed: Docker responded with status code 502: " +
                                           std::string(1024, 'y') + "\u2026 (3001 bytes)");
}

TEST_F(DockerCollectorTest, HealthFollowsTheEngineAndShutdownOnlyLogs) {
  auto collector = ready();
  ASSERT_TRUE(collector);
  EXPECT_EQ(collector->health_check(), HealthStatus::healthy());

  // Once the engine is gone, health turns Unhealthy, and collect fails at the list request with a
  // Collection error.
  engine_.reset();  // the engine stops
  const auto health = collector->health_check();
  EXPECT_EQ(health.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_TRUE(health.message().starts_with("Docker not reachable: ")) << health.message();
  auto collected = collector->collect();
  ASSERT_FALSE(collected);
  EXPECT_EQ(collected.error().kind(), CollectorError::Kind::Collection);
  EXPECT_TRUE(collected.error().message().starts_with("Failed to list containers: ")) << collected.error().message();

  engine_.emplace(socket_);  // and comes back: the same client serves again
  EXPECT_EQ(collector->health_check(), HealthStatus::healthy());

  LogCapture capture;
  // shutdown writes a debug line and returns success; the engine receives no request for it.
  EXPECT_TRUE(collector->shutdown());
  EXPECT_EQ(count_containing(capture.take(), "DEBUG moxtrellan_agent::collector::docker: Docker collector shutting down"), 1U);
}

TEST_F(DockerCollectorTest, TheFactoryBuildsFromSettingsAndReturnsConstructorErrorsUnchanged) {
  // The factory takes the socket from the settings object. A socket that is not there gives
  // exactly the error DockerCollector::create returns.
  const DockerCollectorFactory factory(socket_, DockerEngineOptions{std::chrono::seconds(10)});
  auto created = factory.create(json{{"socket", socket_}}, {});
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ((*created)->metadata().name, "docker");

  auto missing = factory.create(json{{"socket", socket_ + ".gone"}}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CollectorError::init("Failed to connect to Docker: Socket not found: " + socket_ + ".gone"));
}

// ---- collection

TEST_F(DockerCollectorTest, RequestsCarryTheQueriesOfTheEngineApi) {
  engine().add_container(container("web", "0123456789abcdef"));
  engine().add_container(container("old", "fedcba", "exited"));

  // Two collectors against one engine, each pinging once on creation. The running-only collector
  // lists with all=false plus the running filter and never asks about the exited container;
  // include_stopped lists with all=true and an empty filter object and asks about both.
  auto running_only = ready();
  ASSERT_TRUE(running_only);
  ASSERT_TRUE(running_only->collect());
  auto everything = ready(DockerConfig{.include_stopped = true});
  ASSERT_TRUE(everything);
  ASSERT_TRUE(everything->collect());

  const std::vector<std::string> expected{
      "/_ping",
      std::string("/v1.47/containers/json?all=false&size=false&filters=") + kRunningFilter,
      "/v1.47/containers/" + docker_id("0123456789abcdef") + "/stats?stream=false&one-shot=true",
      "/_ping",
      "/v1.47/containers/json?all=true&size=false&filters=%7B%7D",
      "/v1.47/containers/" + docker_id("0123456789abcdef") + "/stats?stream=false&one-shot=true",
      "/v1.47/containers/" + docker_id("fedcba") + "/stats?stream=false&one-shot=true",
  };
  EXPECT_EQ(engine().targets(), expected);
}

TEST_F(DockerCollectorTest, OneContainerWithThePublishedExampleFigures) {
  // The id is the padded form docker_id builds, and the report must show only its first 12
  // characters.
  auto web = container("web", "0123456789abcdef");
  web.image = "nginx:1.27";
  web.status = "Up 5 minutes";
  engine().add_container(web);
  auto collector = ready();
  ASSERT_TRUE(collector);
  auto value = collector->collect();
  ASSERT_TRUE(value) << value.error().display();

  // One-shot statistics carry no previous counters: the first figure is the lifetime one.
  const double cpu = (100215355.0 / 739306590000000.0) * 4.0 * 100.0;
  // total_cpu_percent is written as -0.0 + cpu because the total starts from negative zero, as the
  // empty-list test shows. For one container it equals that container's share.
  const json expected = {
      {"container_count", 1U},
      {"running_count", 1U},
      {"total_cpu_percent", -0.0 + cpu},
      {"total_memory_used", 6537216U},
      {"containers",
       {{{"id", "0123456789ab"},
         {"name", "web"},
         {"image", "nginx:1.27"},
         {"state", "running"},
         {"status", "Up 5 minutes"},
         {"cpu_percent", cpu},
         {"memory_used", 6537216U},
         {"memory_limit", 67108864U},
         {"memory_percent", 9.7412109375},
         {"network_rx", 9979U},
         {"network_tx", 1338U},
         {"block_read", 8192U},
         {"block_write", 4096U},
         {"pids", 3U}}}},
  };
  EXPECT_EQ(*value, expected);
  // Keys leave in byte order; unsigned figures stay integers.
  EXPECT_TRUE(support::to_compact(*value).starts_with(
      R"({"container_count":1,"containers":[{"block_read":8192,"block_write":4096,"cpu_percent":)"));
}

TEST_F(DockerCollectorTest, CpuIsTheShareSinceTheCollectionBefore) {
  // Counters as a one-shot reply carries them: total_usage and system_cpu_usage in ns.
  const auto stats = [](std::uint64_t usage, std::uint64_t system) {
    json s = FakeDockerEngine::example_stats();
    s["cpu_stats"]["cpu_usage"]["total_usage"] = usage;
    s["cpu_stats"]["system_cpu_usage"] = system;
    return s;
  };
  auto web = container("web", "0123");
  // Lifetime figure first: 1.23e9 of usage over 4e12 of system time, on the example's 4 CPUs,
  // times 100.
  web.stats = stats(1'230'000'000, 4'000'000'000'000);
  engine().add_container(web);
  auto collector = ready();
  ASSERT_TRUE(collector);
  const auto cpu = [&] {
    auto value = collector->collect();
    EXPECT_TRUE(value);
    return value && !(*value)["containers"].empty() ? (*value)["containers"][0]["cpu_percent"].get<double>() : -1.0;
  };

  // First sight: nothing to compare with, the lifetime figure.
  EXPECT_DOUBLE_EQ(cpu(), 1.23e9 / 4e12 * 4 * 100);
  // 0.5 s of CPU in 4 s of host CPU time (1 s on each of 4 CPUs): half a CPU.
  engine().set_stats(web.id, stats(1'730'000'000, 4'004'000'000'000));
  EXPECT_DOUBLE_EQ(cpu(), 50.0);
  // Idle since: 0, not the lifetime average.
  engine().set_stats(web.id, stats(1'730'000'000, 4'008'000'000'000));
  EXPECT_DOUBLE_EQ(cpu(), 0.0);
  // Restarted: the counters went back, so the lifetime figure again.
  engine().set_stats(web.id, stats(100'000'000, 4'012'000'000'000));
  EXPECT_DOUBLE_EQ(cpu(), 1e8 / 4.012e12 * 4 * 100);

  // A container that leaves the list is forgotten: when it comes back its first figure
  // is measured from nothing again.
  engine().remove_container(web.id);
  ASSERT_TRUE(collector->collect());
  web.stats = stats(900'000'000, 4'016'000'000'000);
  engine().add_container(web);
  EXPECT_DOUBLE_EQ(cpu(), 9e8 / 4.016e12 * 4 * 100);
}

TEST_F(DockerCollectorTest, NoContainersGiveZeroTotalsAndANegativeZeroCpuTotal) {
  // With no containers, the figures keep their JSON types: counts and memory as integer 0, the CPU
  // total as -0.0.
  auto collector = ready();
  ASSERT_TRUE(collector);
  auto value = collector->collect();
  ASSERT_TRUE(value);
  EXPECT_EQ(support::to_compact(*value),
            R"({"container_count":0,"containers":[],"running_count":0,"total_cpu_percent":-0.0,"total_memory_used":0})");
}

TEST_F(DockerCollectorTest, NamesAndShortIds) {
  engine().add_container(container("web", "0123456789abcdef"));
  // "//db" is reported as db, and only the first of several names is used.
  auto doubled = container("x", "aaaa");
  doubled.names = {"//db", "/other"};
  engine().add_container(doubled);
  // Without Names, the name falls back to the 12-character short id, and a missing Image or Status
  // becomes an empty string.
  auto nameless = container("x", "bbbb");
  nameless.omit_keys = {"Names", "Image", "Status"};
  engine().add_container(nameless);
  auto empty_names = container("x", "cccc");
  empty_names.names.clear();
  engine().add_container(empty_names);
  // An id shorter than 12 characters is kept whole, both as the id and as the name.
  auto short_one = container("x", "");
  short_one.id = "abc";
  short_one.names.clear();
  engine().add_container(short_one);

  auto collector = ready();
  ASSERT_TRUE(collector);
  auto value = collector->collect();
  ASSERT_TRUE(value);
  EXPECT_EQ(names_of(*value), (std::vector<std::string>{"web", "db", docker_id("bbbb").substr(0, 12),
                                                        docker_id("cccc").substr(0, 12), "abc"}));
  EXPECT_EQ((*value)["containers"][0]["id"], "0123456789ab");
  EXPECT_EQ((*value)["containers"][4]["id"], "abc");
  EXPECT_EQ((*value)["containers"][2]["image"], "");
  EXPECT_EQ((*value)["containers"][2]["status"], "");
}

TEST_F(DockerCollectorTest, IgnoredContainersAreLeftOutBeforeAnyStatisticsRequest) {
  engine().add_container(container("web", "0123456789abcdef"));
  engine().add_container(container("web-2", "01239999"));
  engine().add_container(container("db", "fedcba"));
  const struct {
    std::vector<std::string> ignore;
    std::vector<std::string> reported;
  } cases[] = {
      {{"web"}, {"web-2", "db"}},
      {{"0123"}, {"db"}},
      {{docker_id("0123456789abcdef")}, {"web", "web-2", "db"}},  // only the short id is compared
      {{"WEB"}, {"web", "web-2", "db"}},
      {{"nothing", "db"}, {"web", "web-2"}},
      {{""}, {}},
  };
  for (const auto& c : cases) {
    auto collector = ready(DockerConfig{.ignore_containers = c.ignore});
    ASSERT_TRUE(collector);
    const auto before = engine().server().request_count();
    auto value = collector->collect();
    ASSERT_TRUE(value);
    EXPECT_EQ(names_of(*value), c.reported) << c.ignore.front();
    // container_count counts the reported containers, after ignored ones are left out.
    EXPECT_EQ((*value)["container_count"], c.reported.size());
    // One list request, then one statistics request per reported container.
    EXPECT_EQ(engine().server().request_count() - before, 1 + c.reported.size());
  }
}

TEST_F(DockerCollectorTest, StoppedContainersAreAskedForStatisticsButNotCountedAsRunning) {
  engine().add_container(container("web", "0123"));
  auto old = container("old", "4567", "exited");
  old.status = "Exited (0) 2 hours ago";
  // An exited container's reply has empty sections and a null block list, so it reads into zeros
  // and adds nothing to total memory.
  old.stats = json::parse(R"({"pids_stats":{},"memory_stats":{},"blkio_stats":{"io_service_bytes_recursive":null},
    "cpu_stats":{"cpu_usage":{"total_usage":0}},"precpu_stats":{"cpu_usage":{"total_usage":0}}})");
  engine().add_container(old);

  auto collector = ready(DockerConfig{.include_stopped = true});
  ASSERT_TRUE(collector);
  auto value = collector->collect();
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["container_count"], 2U);
  EXPECT_EQ((*value)["running_count"], 1U);
  EXPECT_EQ((*value)["total_memory_used"], 6537216U);
  EXPECT_EQ((*value)["containers"][1]["state"], "exited");
  EXPECT_EQ((*value)["containers"][1]["memory_used"], 0U);
}

TEST_F(DockerCollectorTest, AFailedStatisticsRequestCostsOnlyThatContainersFigures) {
  auto gone = container("gone", "1111");
  // Three failure kinds: a 404 from the engine, a reply holding only a line feed, and a reply
  // whose cpu_stats has the wrong type. Each one writes a single warning and leaves only that
  // container's figures at zero.
  gone.stats_response = FakeResponse::json(404, R"({"message":"No such container: 1111"})");
  auto silent = container("silent", "2222");
  silent.stats_response = FakeResponse::json(200, "\n");
  auto broken = container("broken", "3333");
  broken.stats_response = FakeResponse::json(200, R"({"cpu_stats":"busy"})");
  engine().add_container(gone);
  engine().add_container(container("web", "4444"));
  engine().add_container(silent);
  engine().add_container(broken);

  auto collector = ready();
  ASSERT_TRUE(collector);
  LogCapture capture;
  auto value = collector->collect();
  const auto lines = capture.take();
  ASSERT_TRUE(value);

  EXPECT_EQ(count_containing(lines, " WARN moxtrellan_agent::collector::docker: Failed to get stats for container gone: "
                                    "Collection error: Failed to get container stats: Docker responded with status "
                                    "code 404: No such container: 1111"),
            1U);
  EXPECT_EQ(count_containing(lines, " WARN moxtrellan_agent::collector::docker: Failed to get stats for container "
                                    "silent: Collection error: No stats returned"),
            1U);
  EXPECT_EQ(count_containing(lines, " WARN moxtrellan_agent::collector::docker: Failed to get stats for container "
                                    "broken: Collection error: Failed to get container stats: "),
            1U);

  EXPECT_EQ(names_of(*value), (std::vector<std::string>{"gone", "web", "silent", "broken"}));
  // Containers 0, 2 and 3 are the failed ones; each of their figures must be exactly zero.
  for (const int i : {0, 2, 3}) {
    const auto& c = (*value)["containers"][i];
    for (const char* key : {"memory_used", "memory_limit", "network_rx", "network_tx", "block_read", "block_write", "pids"}) {
      EXPECT_EQ(c[key], 0U) << i << key;
    }
    EXPECT_EQ(c["cpu_percent"], 0.0);
    EXPECT_EQ(c["memory_percent"], 0.0);
  }
  EXPECT_EQ((*value)["containers"][1]["memory_used"], 6537216U);
  // running_count follows the listed state, so containers without statistics still count as
  // running.
  EXPECT_EQ((*value)["running_count"], 4U);
  EXPECT_EQ((*value)["total_memory_used"], 6537216U);
}

TEST_F(DockerCollectorTest, TheFirstOfSeveralStatisticsObjectsCounts) {
  auto web = container("web", "0123");
  // Two objects on separate lines: only the first is read, giving 7. A pretty-printed object
  // spanning several lines is still read whole, giving 5.
  web.stats_response = FakeResponse::json(200, "{\"pids_stats\":{\"current\":7}}\n{\"pids_stats\":{\"current\":9}}\n");
  engine().add_container(web);
  auto pretty = container("pretty", "4567");
  pretty.stats_response = FakeResponse::json(200, "{\n  \"pids_stats\": {\n    \"current\": 5\n  }\n}\n");
  engine().add_container(pretty);

  auto collector = ready();
  ASSERT_TRUE(collector);
  auto value = collector->collect();
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["containers"][0]["pids"], 7U);
  EXPECT_EQ((*value)["containers"][1]["pids"], 5U);
}

TEST_F(DockerCollectorTest, AFailedListEndsTheCollection) {
  auto collector = ready();
  ASSERT_TRUE(collector);
  const struct {
    FakeResponse response;
    std::string prefix;
  } cases[] = {
      {FakeResponse::json(500, R"({"message":"server error"})"),
       "Failed to list containers: Docker responded with status code 500: server error"},
      {FakeResponse::json(200, R"({"Id":"abc"})"), "Failed to list containers: invalid type: map"},
      {FakeResponse::json(200, R"([{"Id":"abc","Names":"web"}])"), "Failed to list containers: invalid type: string"},
      {FakeResponse::json(200, "[{"), "Failed to list containers: invalid JSON reply: "},
  };
  for (const auto& c : cases) {
    // Overrides the list path for every query, so each case's reply answers the next collect.
    engine().override_path("/v1.47/containers/json", c.response);
    auto value = collector->collect();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind(), CollectorError::Kind::Collection);
    EXPECT_TRUE(value.error().message().starts_with(c.prefix)) << value.error().message();
  }
}

TEST_F(DockerCollectorTest, AContainerIdFromTheEngineStaysInsideItsPathSegment) {
  auto odd = container("odd", "");
  odd.id = "../../_ping?x=1#";
  engine().add_container(odd);
  auto collector = ready();
  ASSERT_TRUE(collector);
  ASSERT_TRUE(collector->collect());
  const auto targets = engine().targets();
  // Three targets: create's ping, the list, and one statistics request whose id is percent-encoded
  // in full, dots and slashes included, so it stays one path segment under /containers/.
  ASSERT_EQ(targets.size(), 3U);
  EXPECT_EQ(targets[2], "/v1.47/containers/%2E%2E%2F%2E%2E%2F_ping%3Fx%3D1%23/stats?stream=false&one-shot=true");
}

}  // namespace
}  // namespace moxtrellan::collector::docker
