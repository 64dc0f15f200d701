#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "commands/records.hpp"
#include "support/http_client.hpp"
#include "support/uuid.hpp"

namespace moxtrellan::commands {

// The commands base URL: `backend_url` without every trailing "/api/v1/metrics", then
// without every trailing "/", followed by "/api/v1/commands".
std::string commands_url(std::string_view backend_url);

// The three requests of the command protocol, over the poller's own client. Errors are
// one-line texts; nothing is retried here.
class CommandExchange {
 public:
  CommandExchange(support::HttpClient client, std::string backend_url, std::string api_key);

  // The commands base URL as log lines show it (support::url_for_log), worked out once.
  const std::string& commands_url_for_log() const { return commands_url_for_log_; }

  // GET of the commands URL; the commands in the order received.
  tl::expected<std::vector<AgentCommand>, std::string> poll_commands();
  // POST of an empty body, without a content type, to "{base}/{id}/ack".
  tl::expected<void, std::string> acknowledge_command(const support::Uuid& id);
  // POST of the StatusReport as compact JSON to "{base}/{id}/status".
  tl::expected<void, std::string> report_status(const support::Uuid& id, CommandStatus status,
                                                std::optional<std::string> message);

 private:
  // A POST whose answer body is read only on failure: "{failure}: {status} - {body}".
  tl::expected<void, std::string> post(const std::string& url, std::optional<std::string> json_body,
                                       std::string_view failure);

  support::HttpClient client_;
  std::string commands_url_;
  std::string commands_url_for_log_;
  std::string api_key_;
};

}  // namespace moxtrellan::commands
