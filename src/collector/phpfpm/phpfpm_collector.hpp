#pragma once
#include <memory>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/phpfpm/settings.hpp"
#include "collector/traits.hpp"
#include "support/http_client.hpp"
#include "version.hpp"

namespace moxtrellan::collector::phpfpm {

// A PHP-FPM pool, read from its status page in JSON form.
class PhpFpmCollector final : public Collector {
  struct Key {};  // construction goes through create()

 public:
  // Checks that the status page answers. Once `stop` is requested, the status requests are
  // abandoned (support::HttpClientOptions::stop).
  static Result<std::unique_ptr<PhpFpmCollector>> create(PhpFpmConfig config, std::stop_token stop = {});
  PhpFpmCollector(Key, std::string status_url, support::HttpClient client);

  CollectorMetadata metadata() const override { return {"phpfpm", "PHP-FPM", std::string(kAgentVersion)}; }
  Result<nlohmann::json> collect() override;
  HealthStatus health_check() override;
  Result<void> shutdown() override;

 private:
  std::string status_url_;
  support::HttpClient client_;
};

class PhpFpmCollectorFactory final : public CollectorFactory {
 public:
  std::string_view name() const override { return "phpfpm"; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings, const std::stop_token& stop) const override;
};

}  // namespace moxtrellan::collector::phpfpm
