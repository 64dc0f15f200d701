#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "support/record_reader.hpp"

namespace moxtrellan {

struct Filters {
  std::vector<std::string> ignore_interfaces;
  std::vector<std::string> ignore_mounts;
  bool include_virtual_interfaces = false;

  bool operator==(const Filters&) const = default;
};

struct LoggingConfig {
  std::string level = "info";
  std::optional<std::string> file;
  std::uint32_t retention_days = 7;

  bool operator==(const LoggingConfig&) const = default;
};

struct CollectorConfig {
  bool enabled = true;
  bool required = false;
  nlohmann::json settings;  // null when absent; read only by the kind's factory

  bool operator==(const CollectorConfig&) const = default;
};

struct RemoteActionsConfig {
  bool enabled = true;
  std::uint64_t poll_interval_seconds = 60;
  std::uint64_t max_command_age_minutes = 30;
  std::vector<std::string> allowed_commands;

  bool operator==(const RemoteActionsConfig&) const = default;
};

// Collector entries by name. Kept sorted: set-up, collection and shutdown follow this order.
using CollectorMap = std::map<std::string, CollectorConfig>;

struct Config {
  std::string backend_url;
  std::string api_key;
  std::uint64_t interval_seconds = 30;
  std::string hostname_override;
  Filters filters;
  LoggingConfig logging;
  CollectorMap collectors;
  RemoteActionsConfig remote_actions;

  bool operator==(const Config&) const = default;
};

class ConfigError {
 public:
  enum class Kind { ReadError, ParseError };

  static ConfigError read_error(std::string message) { return {Kind::ReadError, std::move(message)}; }
  static ConfigError parse_error(std::string message) { return {Kind::ParseError, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "Failed to read config file: {}" / "Failed to parse config file: {}"
  std::string display() const;
  // ReadError("...") / ParseError("...")
  std::string debug() const;

 private:
  ConfigError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// Reads the TOML file at `path`. Every error discards what was read so far.
tl::expected<Config, ConfigError> load_config(const std::string& path);

// The records as read by the record reader, from a table (object) or an array in field
// order. `Filters` is also read from the system collector's JSON settings.
support::ReadResult read_value(const support::Input& in, Filters& out);
support::ReadResult read_value(const support::Input& in, LoggingConfig& out);
support::ReadResult read_value(const support::Input& in, CollectorConfig& out);
support::ReadResult read_value(const support::Input& in, RemoteActionsConfig& out);
support::ReadResult read_value(const support::Input& in, Config& out);

std::string default_log_level();
LoggingConfig default_logging_config();
CollectorMap default_collectors();

}  // namespace moxtrellan
