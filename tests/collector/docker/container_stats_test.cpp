/*
 * Checks compute_container_stats against engine statistics replies written as JSON. CPU share
 * comes from the difference between the cpu_stats and precpu_stats counters, scaled by a CPU
 * count; memory is taken as reported; network and block I/O are summed without wrapping. Each
 * reply first goes through read_record into StatsReply, so every case also exercises the field
 * mapping. When reading fails, stats_of marks the test failed and returns an all-zero
 * ContainerStats.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/docker/container_stats.hpp"
#include "collector/docker/fake_docker_api.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector::docker {
namespace {

using nlohmann::json;

ContainerStats stats_of(const json& reply) {
  auto read = support::read_record<StatsReply>(reply);
  EXPECT_TRUE(read) << read.error().message;
  return read ? compute_container_stats(*read) : ContainerStats{};
}

// cpu_stats and precpu_stats with round counters; `cpu` is patched into cpu_stats.
json cpu_reply(std::uint64_t total, std::uint64_t pre_total, std::uint64_t system, std::uint64_t pre_system,
               const json& cpu = json::object()) {
  // Only the counters are set here. merge_patch then adds or replaces keys such as online_cpus
  // inside cpu_stats, and it merges a patched cpu_usage object into the existing one instead of
  // replacing it.
  json reply = {
      {"cpu_stats", {{"cpu_usage", {{"total_usage", total}}}, {"system_cpu_usage", system}}},
      {"precpu_stats", {{"cpu_usage", {{"total_usage", pre_total}}}, {"system_cpu_usage", pre_system}}},
  };
  reply["cpu_stats"].merge_patch(cpu);
  return reply;
}

TEST(DockerStats, ThePublishedExampleObject) {
  const auto stats = stats_of(testkit::FakeDockerEngine::example_stats());
  // (121359 / 729814450000000) * 4 * 100
  EXPECT_DOUBLE_EQ(stats.cpu_percent, 6.651498884408222e-08);
  EXPECT_EQ(stats.memory_used, 6537216U);
  EXPECT_EQ(stats.memory_limit, 67108864U);
  EXPECT_DOUBLE_EQ(stats.memory_percent, 9.74121093750);
  EXPECT_EQ(stats.network_rx, 5338U + 4641U);
  EXPECT_EQ(stats.network_tx, 648U + 690U);
  EXPECT_EQ(stats.block_read, 8192U);
  EXPECT_EQ(stats.block_write, 4096U);
  EXPECT_EQ(stats.pids, 3U);
}

TEST(DockerStats, CpuPercentAndTheCpuCount) {
  struct Case {
    const char* what;
    json reply;
    double percent;
  };
  // Worked case: the usage delta is 400-200=200 and the system delta is 2000-1000=1000, so 0.2 per
  // CPU. Times 2 online CPUs and 100 this gives 40; the four-entry list gives 80; one CPU gives
  // 20. A zero CPU count, a counter that went back, or a missing system counter all yield 0.
  const Case cases[] = {
      {"online_cpus wins over the list", cpu_reply(400, 200, 2000, 1000, {{"online_cpus", 2}, {"cpu_usage", {{"percpu_usage", {1, 2, 3, 4}}}}}), 40.0},
      {"percpu_usage length without online_cpus", cpu_reply(400, 200, 2000, 1000, {{"cpu_usage", {{"percpu_usage", {1, 2, 3, 4}}}}}), 80.0},
      {"neither: one CPU", cpu_reply(400, 200, 2000, 1000), 20.0},
      {"online_cpus 0", cpu_reply(400, 200, 2000, 1000, {{"online_cpus", 0}}), 0.0},
      {"total below the previous one", cpu_reply(100, 200, 2000, 1000), 0.0},
      {"system counter went back", cpu_reply(400, 200, 1000, 2000), 0.0},
      {"no system counters", json{{"cpu_stats", {{"cpu_usage", {{"total_usage", 5}}}}}}, 0.0},
      {"zero previous counters: the counters themselves", cpu_reply(250, 0, 1000, 0, {{"online_cpus", 2}}), 50.0},
      {"several CPUs can exceed 100", cpu_reply(3000, 0, 1000, 0, {{"online_cpus", 4}}), 1200.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(stats_of(c.reply).cpu_percent, c.percent) << c.what;
}

TEST(DockerStats, TheCountersOfTheCollectionBeforeStandInForAZeroedPrecpuStats) {
  // Counters from a previous collection, with a two-entry percpu_usage list and no online_cpus.
  // cpu_sample keeps the count and drops the list.
  auto previous = support::read_record<CpuStats>(
      json{{"cpu_usage", {{"total_usage", 200}, {"percpu_usage", {1, 2}}}}, {"system_cpu_usage", 1000}});
  ASSERT_TRUE(previous);
  const auto sample = cpu_sample(*previous);
  EXPECT_EQ(sample.online_cpus, 2U);  // the count that was used, not the list
  EXPECT_FALSE(sample.cpu_usage.percpu_usage);

  struct Case {
    const char* what;
    json reply;
    bool replaced;
    double percent;
  };
  // precpu_stats is replaced only when it is zeroed and both counters moved forward from the
  // sample: 200 over 1000 on 2 CPUs gives 40. When usage or system went back, the zeroed counters
  // stay and the lifetime figure is used: 100/2000*2*100 = 10, and 400/500*2*100 = 160.
  const Case cases[] = {
      {"zeroed: the share since the collection before", cpu_reply(400, 0, 2000, 0, {{"online_cpus", 2}}), true, 40.0},
      {"filled by the engine: kept", cpu_reply(400, 300, 2000, 1000, {{"online_cpus", 2}}), false, 20.0},
      {"usage went back (restart): lifetime", cpu_reply(100, 0, 2000, 0, {{"online_cpus", 2}}), false, 10.0},
      {"system counter went back: lifetime", cpu_reply(400, 0, 500, 0, {{"online_cpus", 2}}), false, 160.0},
  };
  for (const auto& c : cases) {
    auto reply = support::read_record<StatsReply>(c.reply);
    ASSERT_TRUE(reply) << c.what;
    // use_previous_cpu edits the reply in place, so compute_container_stats below sees the
    // counters it chose.
    EXPECT_EQ(use_previous_cpu(*reply, sample), c.replaced) << c.what;
    EXPECT_DOUBLE_EQ(compute_container_stats(*reply).cpu_percent, c.percent) << c.what;
  }
}

TEST(DockerStats, MemoryIsTakenAsReported) {
  // A reply holding only an empty memory_stats reads into all-zero figures, equal to a default
  // ContainerStats.
  EXPECT_EQ(stats_of(json{{"memory_stats", json::object()}}), ContainerStats{});

  const auto no_limit = stats_of(json{{"memory_stats", {{"usage", 1024}}}});
  EXPECT_EQ(no_limit.memory_used, 1024U);
  EXPECT_EQ(no_limit.memory_limit, 0U);
  // With no limit the percentage is 0 rather than a division by zero.
  EXPECT_EQ(no_limit.memory_percent, 0.0);

  // No cache is subtracted.
  const auto half = stats_of(json{{"memory_stats", {{"usage", 512}, {"limit", 1024}, {"stats", {{"cache", 256}}}}}});
  EXPECT_EQ(half.memory_used, 512U);
  EXPECT_DOUBLE_EQ(half.memory_percent, 50.0);
}

TEST(DockerStats, BlockIoCountsOnlyReadAndWriteInTheirTwoSpellings) {
  // Only the spellings "Read"/"read" and "Write" are counted here: reads give 100+50=150 and
  // writes give 7. "Total", "sync" and the upper-case forms are ignored.
  const auto stats = stats_of(json{{"blkio_stats",
                                    {{"io_service_bytes_recursive",
                                      {{{"op", "Read"}, {"value", 100}},
                                       {{"op", "read"}, {"value", 50}},
                                       {{"op", "Write"}, {"value", 7}},
                                       {{"op", "Total"}, {"value", 157}},
                                       {{"op", "sync"}, {"value", 3}},
                                       {{"op", "READ"}, {"value", 1000}},
                                       {{"op", "WRITE"}, {"value", 1000}}}}}}});
  EXPECT_EQ(stats.block_read, 150U);
  EXPECT_EQ(stats.block_write, 7U);

  // cgroup v2 engines send null for the lists they do not fill.
  EXPECT_EQ(stats_of(json{{"blkio_stats", {{"io_service_bytes_recursive", nullptr}}}}), ContainerStats{});
}

TEST(DockerStats, SumsStopAtTheLargestValueInsteadOfWrappingAround) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // eth0's rx is already the largest value, so adding eth1's 5 stays at the maximum instead of
  // wrapping to 4. The tx figures sum normally to 3, and the block reads saturate the same way.
  const auto stats = stats_of(json{
      {"networks", {{"eth0", {{"rx_bytes", kMax}, {"tx_bytes", 1}}}, {"eth1", {{"rx_bytes", 5}, {"tx_bytes", 2}}}}},
      {"blkio_stats", {{"io_service_bytes_recursive", {{{"op", "read"}, {"value", kMax}}, {{"op", "read"}, {"value", 1}}}}}},
  });
  EXPECT_EQ(stats.network_rx, kMax);
  EXPECT_EQ(stats.network_tx, 3U);
  EXPECT_EQ(stats.block_read, kMax);
}

}  // namespace
}  // namespace moxtrellan::collector::docker
