// One system collection on this host, split into its in-process part (/proc, /sys,
// statvfs, getifaddrs, the JSON value) and its child programs ("which" and "systemctl"), and
// the interface counters alone.
#include <benchmark/benchmark.h>

#include "collector/system/process_status.hpp"
#include "collector/system/services.hpp"
#include "collector/system/system_collector.hpp"

namespace {

using moxtrellan::collector::system::collect_process_statuses;
using moxtrellan::collector::system::detect_services;
using moxtrellan::collector::system::HostRoot;
using moxtrellan::collector::system::list_interfaces;
using moxtrellan::collector::system::read_interface_counters;
using moxtrellan::collector::system::ProcessTable;
using moxtrellan::collector::system::SystemCollector;
using moxtrellan::collector::system::SystemCollectorConfig;

void BM_InProcess(benchmark::State& state) {
  const auto collector = SystemCollector::create(SystemCollectorConfig{});
  for (auto _ : state) {
    const ProcessTable processes(HostRoot{});
    benchmark::DoNotOptimize(collector->collect_host(processes));
  }
}
BENCHMARK(BM_InProcess)->Unit(benchmark::kMicrosecond);

// The counters of every interface under /sys/class/net: run it in a network namespace
// that holds as many interfaces as wanted.
void BM_InterfaceCounters(benchmark::State& state) {
  const HostRoot root;
  const auto names = list_interfaces(root);
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(read_interface_counters(root, name));
  }
  state.counters["interfaces"] = static_cast<double>(names.size());
}
BENCHMARK(BM_InterfaceCounters)->Unit(benchmark::kMicrosecond);

void BM_ChildPrograms(benchmark::State& state) {
  const HostRoot root;
  for (auto _ : state) {
    const auto detected = detect_services(root);
    ProcessTable processes(root);
    benchmark::DoNotOptimize(collect_process_statuses(detected, {}, root, processes));
  }
}
BENCHMARK(BM_ChildPrograms)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeCollection(benchmark::State& state) {
  const auto collector = SystemCollector::create(SystemCollectorConfig{});
  for (auto _ : state) benchmark::DoNotOptimize(collector->collect());
}
BENCHMARK(BM_WholeCollection)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
