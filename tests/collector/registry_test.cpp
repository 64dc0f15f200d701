// The collector registry with stand-in collector kinds.
#include <new>
#include <stdexcept>
#include <stop_token>

#include <gtest/gtest.h>

#include "collector/registry.hpp"

namespace moxtrellan::collector {
namespace {

// Shared by reference between every stub factory and collector of a test, so it must outlive them;
// it keeps their calls in order and each stop token given to create().
struct Journal {
  std::vector<std::string> calls;
  std::vector<std::stop_token> stops;  // the stop each create() was given
};

// Fails where `fail` says: "collect", "shutdown", "throw" (collect and health check throw),
// "throw-shutdown".
class StubCollector : public Collector {
 public:
  // fail picks the failure mode for this collector only; any other text gives a working collector.
  StubCollector(std::string kind, Journal& journal, std::string fail)
      : kind_(std::move(kind)), journal_(journal), fail_(std::move(fail)) {}
  CollectorMetadata metadata() const override { return {kind_, "Stub " + kind_, "0.1.131"}; }
  Result<nlohmann::json> collect() override {
    journal_.calls.push_back("collect " + kind_);
    // bad_alloc is not a runtime_error, so the registry has to catch more than runtime_error to
    // keep other collectors running.
    if (fail_ == "throw") throw std::bad_alloc();
    if (fail_ == "collect") return tl::unexpected(CollectorError::collection("down"));
    return nlohmann::json{{"kind", kind_}};
  }
  HealthStatus health_check() override {
    // The text holds a newline and a right-to-left override character;
    // AnExceptionFailsOnlyThatCollection expects both escaped in display().
    if (fail_ == "throw") throw std::runtime_error("yaml-cpp: bad conversion\nat line 2\u202E");
    return fail_ == "collect" ? HealthStatus::unhealthy("down") : HealthStatus::healthy();
  }
  Result<void> shutdown() override {
    // The call is recorded before any failure, so the journal shows shutdown was tried even for
    // collectors that fail it.
    journal_.calls.push_back("shutdown " + kind_);
    if (fail_ == "throw-shutdown") throw std::runtime_error("libpq: connection pointer is NULL");
    if (fail_ == "shutdown") return tl::unexpected(CollectorError::collection("stuck"));
    return {};
  }

 private:
  std::string kind_;
  Journal& journal_;
  std::string fail_;
};

// A kind whose behaviour is chosen by its settings: {"fail": "create"|"throw-create"} or
// what StubCollector takes.
class StubFactory : public CollectorFactory {
 public:
  StubFactory(std::string kind, Journal& journal, bool available = true)
      : kind_(std::move(kind)), journal_(journal), available_(available) {}
  std::string_view name() const override { return kind_; }
  bool is_available() const override { return available_; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings, const std::stop_token& stop) const override {
    // create is recorded before settings are looked at, so failing and throwing creates still
    // appear; settings that are not an object give a working collector.
    journal_.calls.push_back("create " + kind_);
    journal_.stops.push_back(stop);
    const std::string fail = settings.is_object() ? settings.value("fail", "") : "";
    if (fail == "create") return tl::unexpected(CollectorError::init("cannot connect"));
    if (fail == "throw-create") throw std::runtime_error("yaml-cpp: bad file");
    return std::make_unique<StubCollector>(kind_, journal_, fail);
  }

 private:
  std::string kind_;
  Journal& journal_;
  bool available_;
};

// Defaults make an enabled, optional entry with null settings; CollectorConfig takes enabled,
// required, settings in that order.
CollectorConfig entry(nlohmann::json settings = nullptr, bool required = false, bool enabled = true) {
  return CollectorConfig{enabled, required, std::move(settings)};
}

struct RegistryTest : ::testing::Test {
  Journal journal;
  CollectorRegistry registry;
  void SetUp() override {
    for (const char* kind : {"alpha", "beta", "gamma"}) {
      registry.register_factory(std::make_shared<StubFactory>(kind, journal));
    }
    // docker is registered but reports itself unavailable, to test kinds that exist but cannot run
    // here.
    registry.register_factory(std::make_shared<StubFactory>("docker", journal, false));
  }
};

TEST_F(RegistryTest, OptionalFailuresAreSkippedAndTheRestCollectInSetUpOrder) {
  // Expected outcome: alpha works; beta fails create and is skipped; docker is unavailable; gamma
  // is set up but fails collect; mongodb has no factory; nginx is disabled. The two active
  // collectors are alpha and gamma.
  const CollectorMap config{
      {"alpha", entry()},
      {"beta", entry({{"fail", "create"}})},
      {"docker", entry()},
      {"gamma", entry({{"fail", "collect"}})},
      {"mongodb", entry()},
      {"nginx", entry(nullptr, true, false)},  // disabled: not even looked up
  };
  ASSERT_TRUE(registry.initialize_collectors(config));
  EXPECT_EQ(registry.active_count(), 2u);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"create alpha", "create beta", "create gamma"}))
      << "an unavailable kind is never created";

  const auto values = registry.collect_all();
  // gamma's failed collect is left out of the map rather than reported as a value.
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("alpha"), (nlohmann::json{{"kind", "alpha"}}));
  EXPECT_EQ(registry.collect_all().size(), 1u) << "a failing collector is asked again next cycle";

  // Health covers both active collectors, alpha healthy and gamma unhealthy with its reason.
  const auto health = registry.health_check_all();
  ASSERT_EQ(health.size(), 2u);
  EXPECT_EQ(health[0].first, "alpha");
  EXPECT_EQ(health[1].second.display(), "Unhealthy: down");
}

TEST_F(RegistryTest, AnExceptionFailsOnlyThatCollection) {
  ASSERT_TRUE(registry.initialize_collectors({{"alpha", entry({{"fail", "throw"}})}, {"beta", entry()}}));
  const auto values = registry.collect_all();
  EXPECT_EQ(values.size(), 1u);
  EXPECT_TRUE(values.contains("beta"));
  const auto health = registry.health_check_all();
  // The exception's text goes into log lines as every outside text does.
  EXPECT_EQ(health[0].second.display(), R"(Unhealthy: unexpected error: yaml-cpp: bad conversion\nat line 2\u{202e})");
  EXPECT_EQ(health[1].second.display(), "Healthy");
}

TEST_F(RegistryTest, RequiredFailureStopsSetUpWithItsError) {
  struct Case {
    std::string name;
    CollectorConfig config;
    CollectorError error;
  };
  // Every entry is required: an unknown kind is a config error, an unavailable kind an unavailable
  // error, a create error passes through unchanged, and a thrown exception becomes an init error
  // prefixed "unexpected error: ".
  const Case cases[] = {
      {"mongodb", entry(nullptr, true), CollectorError::config("Unknown collector type: mongodb")},
      {"docker", entry(nullptr, true),
       CollectorError::unavailable("Collector 'docker' is not available on this system")},
      {"beta", entry({{"fail", "create"}}, true), CollectorError::init("cannot connect")},
      {"beta", entry({{"fail", "throw-create"}}, true), CollectorError::init("unexpected error: yaml-cpp: bad file")},
  };
  for (const auto& c : cases) {
    // A fresh registry per case keeps collectors from an earlier case out of active_count; the
    // journal is still shared.
    CollectorRegistry fresh;
    for (const char* kind : {"alpha", "beta"}) fresh.register_factory(std::make_shared<StubFactory>(kind, journal));
    fresh.register_factory(std::make_shared<StubFactory>("docker", journal, false));
    // alpha comes before the failing entry and zulu after it, so an active count of one means only
    // alpha was kept.
    const CollectorMap config{{"alpha", entry()}, {c.name, c.config}, {"zulu", entry()}};
    const auto result = fresh.initialize_collectors(config);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(fresh.active_count(), 1u) << "collectors set up before stay; later entries are not visited";
  }
}

TEST_F(RegistryTest, ShutdownReachesEveryCollectorDespiteFailures) {
  // alpha returns an error, beta throws and gamma succeeds, so the loop must survive both kinds of
  // failure.
  ASSERT_TRUE(registry.initialize_collectors({{"alpha", entry({{"fail", "shutdown"}})},
                                              {"beta", entry({{"fail", "throw-shutdown"}})},
                                              {"gamma", entry()}}));
  // Cleared so only the shutdown calls are compared.
  journal.calls.clear();
  registry.shutdown_all();
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"shutdown alpha", "shutdown beta", "shutdown gamma"}));
}

TEST_F(RegistryTest, AnOptionalCollectorWhoseSetUpThrowsIsSkipped) {
  ASSERT_TRUE(registry.initialize_collectors({{"alpha", entry({{"fail", "throw-create"}})}, {"beta", entry()}}));
  EXPECT_EQ(registry.active_count(), 1u);
}

// The registry's stop reaches every collector it sets up, and ends the asking.
TEST_F(RegistryTest, EveryCollectorTakesTheStopAndNoneIsAskedOnceItIsRequested) {
  std::stop_source stop;
  // The token given to the registry is the one each factory's create() receives.
  CollectorRegistry stoppable(stop.get_token());
  for (const char* kind : {"alpha", "beta"}) stoppable.register_factory(std::make_shared<StubFactory>(kind, journal));
  ASSERT_TRUE(stoppable.initialize_collectors({{"alpha", entry()}, {"beta", entry()}}));
  journal.calls.clear();
  EXPECT_EQ(stoppable.collect_all().size(), 2u);
  stop.request_stop();
  // After the stop, collect_all asks no collector at all, so the journal holds only the first
  // round of collects.
  EXPECT_TRUE(stoppable.collect_all().empty());
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"collect alpha", "collect beta"}));
  ASSERT_EQ(journal.stops.size(), 2u);
  // The tokens given at creation see the request, so a collector can watch for the stop itself.
  for (const auto& given : journal.stops) EXPECT_TRUE(given.stop_requested());
}

TEST_F(RegistryTest, LaterRegistrationReplacesTheEarlier) {
  Journal other;
  // Registering alpha again with a different journal shows the new factory handles create, and the
  // original one is never called.
  registry.register_factory(std::make_shared<StubFactory>("alpha", other));
  ASSERT_TRUE(registry.initialize_collectors({{"alpha", entry()}}));
  EXPECT_EQ(other.calls, (std::vector<std::string>{"create alpha"}));
  EXPECT_TRUE(journal.calls.empty());
}

}  // namespace
}  // namespace moxtrellan::collector
