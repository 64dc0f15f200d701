/*
 * Reads the backend's poll answer into commands and writes status reports as JSON. Parsing first
 * catches repeated known fields, then reads the object through RecordReader, which requires all
 * eight command fields. UUID fields are parsed from text through a wrapper, so a bad id fails with
 * its own message. Status values and command types are mapped to and from their texts.
 */
#include "commands/records.hpp"

#include <fmt/format.h>

#include "commands/duplicate_keys.hpp"
#include "support/json_text.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::commands {

namespace {

// A UUID field of a command, read from any of its text forms.
struct UuidField {
  support::Uuid value;
};

support::ReadResult read_value(const support::Input& in, UuidField& out) {
  std::string text;
  if (auto r = support::read_value(in, text); !r) return r;
  auto parsed = support::parse_uuid(text);
  // The failure names the UUID parse; message_of later adds the field's path.
  if (!parsed) return tl::unexpected(support::ReadError::custom(fmt::format("UUID parsing failed: {}", parsed.error())));
  out.value = *parsed;
  return {};
}

std::string message_of(const support::ReadError& error) {
  if (error.path.empty()) return error.message;
  // With a path the message becomes "<message> at <path>"; an error at the root stays bare.
  return fmt::format("{} at {}", error.message, error.path_text());
}

}  // namespace

support::ReadResult read_value(const support::Input& in, AgentCommand& out) {
  // The ids are read into UuidField locals and reach `out` only after finish() succeeds.
  UuidField id;
  UuidField server_id;
  auto read = support::RecordReader(in, "AgentCommand")
                  .required("id", id)
                  .required("server_id", server_id)
                  .required("command_type", out.command_type)
                  .required("payload", out.payload)
                  .required("priority", out.priority)
                  .required("issued_at", out.issued_at)
                  .required("expires_at", out.expires_at)
                  .required("signature", out.signature)
                  .finish();
  if (!read) return read;
  out.id = id.value;
  out.server_id = server_id.value;
  return {};
}

support::ReadResult read_value(const support::Input& in, PollResponse& out) {
  return support::RecordReader(in, "PollResponse").required("commands", out.commands).finish();
}

tl::expected<PollResponse, std::string> read_poll_response(std::string_view body) {
  std::optional<std::string> duplicate;
  // A repeated known key is reported through `duplicate`. It is checked only after a parse error,
  // so malformed JSON reports its parse error first.
  auto value = support::parse_json(body, is_duplicate_field, duplicate);
  if (!value) return tl::unexpected(std::move(value.error()));
  if (duplicate) return tl::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  auto response = support::read_record<PollResponse>(*value);
  if (!response) return tl::unexpected(message_of(response.error()));
  return std::move(*response);
}

std::string_view wire_name(CommandStatus status) {
  switch (status) {
    case CommandStatus::Pending: return "pending";
    case CommandStatus::Acknowledged: return "acknowledged";
    case CommandStatus::Executing: return "executing";
    case CommandStatus::Completed: return "completed";
    case CommandStatus::Failed: return "failed";
    case CommandStatus::Expired: return "expired";
    case CommandStatus::Cancelled: return "cancelled";
  }
  // Reached only for a value outside the enum, which falls back to "pending"; the same holds for
  // display_name below.
  return "pending";
}

std::string_view display_name(CommandStatus status) {
  switch (status) {
    case CommandStatus::Pending: return "Pending";
    case CommandStatus::Acknowledged: return "Acknowledged";
    case CommandStatus::Executing: return "Executing";
    case CommandStatus::Completed: return "Completed";
    case CommandStatus::Failed: return "Failed";
    case CommandStatus::Expired: return "Expired";
    case CommandStatus::Cancelled: return "Cancelled";
  }
  return "Pending";
}

std::string to_json_text(const StatusReport& report) {
  // A missing message is written as JSON null: Executing with no message gives
  // {"status":"executing","message":null}.
  std::string out = "{\"status\":";
  support::append_json_string(out, wire_name(report.status));
  out += ",\"message\":";
  if (report.message) {
    support::append_json_string(out, *report.message);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

CommandType CommandType::from_text(std::string_view text) {
  static constexpr std::pair<std::string_view, CommandKind> kKinds[] = {
      {"update", CommandKind::Update},
      {"restart", CommandKind::Restart},
      {"health_check", CommandKind::HealthCheck},
      {"configure_nginx", CommandKind::ConfigureNginx},
      {"configure_mysql", CommandKind::ConfigureMysql},
      {"configure_phpfpm", CommandKind::ConfigurePhpfpm},
  };
  for (const auto& [name, kind] : kKinds) {
    // Matching is exact and case-sensitive, so "Restart" is Unknown. The text is kept in either
    // case for messages.
    if (text == name) return CommandType{kind, std::string(text)};
  }
  return CommandType{CommandKind::Unknown, std::string(text)};
}

}  // namespace moxtrellan::commands
