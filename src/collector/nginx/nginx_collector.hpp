#pragma once
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/nginx/hostnames.hpp"
#include "collector/nginx/settings.hpp"
#include "collector/traits.hpp"
#include "support/http_client.hpp"
#include "version.hpp"

namespace moxtrellan::collector::nginx {

// An nginx server: the counters of its stub_status page and the public server names of
// its configuration.
class NginxCollector final : public Collector {
 public:
  // Checks that the status page answers and reads the server names once. Once `stop` is
  // requested, the status requests are abandoned (support::HttpClientOptions::stop) and the
  // runs of `nginx -T` killed or not started.
  static Result<std::unique_ptr<NginxCollector>> create(NginxConfig config, HostnameSources sources = {},
                                                        std::stop_token stop = {});

  CollectorMetadata metadata() const override { return {"nginx", "Nginx Web Server", std::string(kAgentVersion)}; }
  Result<nlohmann::json> collect() override;
  HealthStatus health_check() override;
  Result<void> shutdown() override;

  // The server names of the last successful read; nothing before one.
  const std::optional<std::vector<std::string>>& hostnames() const { return hostnames_; }

 private:
  struct Key {};  // construction goes through create()

 public:
  NginxCollector(Key, NginxConfig config, HostnameSources sources, support::HttpClient client, std::stop_token stop);

 private:
  NginxConfig config_;
  HostnameSources sources_;
  support::HttpClient client_;
  std::stop_token stop_;
  std::optional<std::vector<std::string>> hostnames_;
};

class NginxCollectorFactory final : public CollectorFactory {
 public:
  explicit NginxCollectorFactory(HostnameSources sources = {}) : sources_(std::move(sources)) {}

  std::string_view name() const override { return "nginx"; }
  Result<std::unique_ptr<Collector>> create(const nlohmann::json& settings, const std::stop_token& stop) const override;

 private:
  HostnameSources sources_;
};

}  // namespace moxtrellan::collector::nginx
