#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "support/uuid.hpp"

namespace moxtrellan::commands {

// One remote command as the backend sends it.
struct AgentCommand {
  support::Uuid id;
  support::Uuid server_id;
  std::string command_type;  // kept exactly as received
  nlohmann::json payload;    // only signed, never read
  std::int32_t priority = 0;
  std::string issued_at;   // RFC 3339 text, parsed during validation
  std::string expires_at;  // RFC 3339 text, parsed during validation
  std::string signature;   // 64 lower-case hexadecimal digits
};

// The body of a poll answer.
struct PollResponse {
  std::vector<AgentCommand> commands;
};

// Reads a poll answer: a JSON object with the required key "commands" (other keys
// ignored), nothing but white space after it. Each command is an object with its eight
// keys (unknown keys ignored, a known key given twice refused) or an array of the eight
// values in field order. One bad command fails the whole answer. The error is the
// reader's message.
tl::expected<PollResponse, std::string> read_poll_response(std::string_view body);

enum class CommandStatus { Pending, Acknowledged, Executing, Completed, Failed, Expired, Cancelled };

// "executing"
std::string_view wire_name(CommandStatus status);
// "Executing"
std::string_view display_name(CommandStatus status);

// The body of a status report.
struct StatusReport {
  CommandStatus status = CommandStatus::Pending;
  std::optional<std::string> message;
};

// {"status":"failed","message":"Command has expired"}; a missing message is null.
std::string to_json_text(const StatusReport& report);

enum class CommandKind { Update, Restart, HealthCheck, ConfigureNginx, ConfigureMysql, ConfigurePhpfpm, Unknown };

// The kind named by `command_type`; any other text is Unknown, which keeps the text.
struct CommandType {
  CommandKind kind = CommandKind::Unknown;
  std::string text;

  static CommandType from_text(std::string_view text);
};

}  // namespace moxtrellan::commands
