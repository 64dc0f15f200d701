#include "agent/run_modular.hpp"

#include "agent/agent_info.hpp"
#include "agent/metrics_payload.hpp"
#include "agent/run_common.hpp"
#include "agent/sender.hpp"
#include "commands/poller.hpp"
#include "logging/logging.hpp"
#include "support/shutdown.hpp"
#include "support/utf8.hpp"

namespace moxtrellan {

namespace {

// How long a stopped run waits for the command poller to end.
constexpr std::chrono::milliseconds kPollerEndWait{2000};

}  // namespace

tl::expected<void, AgentError> run_modular(Config config, const AgentSeams& seams) {
  // The flag is made before the collectors, which take its stop; its listener starts only
  // once they are set up.
  auto [shutdown_tx, receiver] = ShutdownFlag::create();
  // A named reference, not the binding itself, so that the cycle's lambda can capture it.
  ShutdownFlag::Receiver& shutdown_rx = receiver;
  collector::CollectorRegistry registry(shutdown_rx.stop_token());
  if (auto ready = set_up_collectors(registry, config, seams); !ready) return ready;

  SenderOptions sender_options;
  if (seams.delivery_attempt_limit) sender_options.attempt_limit = *seams.delivery_attempt_limit;
  auto sender = MetricsSender::create(config.backend_url, config.api_key, std::move(sender_options));
  if (!sender) return tl::unexpected(AgentError{sender.error()});

  const AgentInfo info = AgentInfo::create(config.hostname_override);

  commands::PollerThread poller;
  if (config.remote_actions.enabled) {
    if (auto started = commands::start_command_poller(config, shutdown_rx); !started) {
      log_error(targets::kPoller, "Failed to create command poller: {}", started.error());
    } else {
      poller = std::move(*started);
    }
  } else {
    log_info(targets::kPoller, "Command poller disabled by configuration");
  }
  spawn_shutdown_listener(std::move(shutdown_tx));

  log_info(targets::kAgent, "Starting metric collection (modular mode)...");
  log_info(targets::kAgent, "Hostname: {}", support::log_text(info.hostname));
  run_cycles(registry, config.interval_seconds, shutdown_rx, [&](CycleValues values) {
    MetricsPayload payload{info, std::chrono::system_clock::now(), nlohmann::json(), {}};
    if (auto system = values.extract("system")) payload.system = std::move(system.mapped());
    payload.plugins = std::move(values);
    // A document that the stop kept from going (Delivery::Abandoned) is no failure.
    if (auto sent = sender->send(payload, shutdown_rx); !sent) {
      if (sent.error().kind() == SenderError::Kind::Unauthorized) {
        log_error(targets::kAgent, "Authentication failed. Please check your API key.");
      } else {
        log_error(targets::kAgent, "Failed to send metrics after retries: {}", sent.error().display());
      }
    }
  });
  // The poller ends its batch on the same stop, giving up a request under way: its last line
  // is logged before the process ends. The bound holds should it be slow to get there.
  poller.wait_for_end(kPollerEndWait);
  return {};
}

}  // namespace moxtrellan
