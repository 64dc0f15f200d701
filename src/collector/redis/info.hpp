#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace moxtrellan::collector::redis {

// The INFO reply as key -> value text, holding only what the collector reports: the
// figures it reads by key and the keyspace entries ("db<N>").
using InfoMap = std::map<std::string, std::string, std::less<>>;

// The most keyspace entries one INFO reply may list. A server lists one for each database
// that holds keys (16 databases by default); a reply with more is refused.
inline constexpr std::size_t kMaxKeyspaceEntries = 10'000;

// The longest value that a reported text may hold (redis_version, redis_mode, role, ...).
// A server gives words such as "7.2.4" or "noeviction"; a reply with a longer one is
// refused, so that the document never carries megabytes of it (a control byte is written
// there as six).
inline constexpr std::size_t kMaxTextBytes = 256;

// Why an INFO reply is refused.
struct InfoRefusal {
  std::string text;
  // The reply is no answer to INFO at all: the connection is out of step with its commands.
  bool out_of_step = false;
};

// Lines split at line feeds (a carriage return before one dropped), trimmed; empty lines,
// "#" section headers and lines without ":" skipped; key and value split at the first
// ":". A key given again replaces the earlier value. Every other key is passed over as it
// is read, so the map stays small whatever the reply holds. Refused: a reply without a
// single "key:value" line ("the reply is no INFO text", out of step: a status such as "OK"
// that answered another command); one that lists more than kMaxKeyspaceEntries keyspace
// keys ("the reply lists more than 10000 keyspace entries"), or where the last value of a
// key read as text is longer than kMaxTextBytes ("the value of redis_version is longer
// than 256 bytes").
tl::expected<InfoMap, InfoRefusal> parse_info(std::string_view text);

// The value as a decimal signed 64-bit integer (optional sign, digits only), else 0.
std::int64_t info_i64(const InfoMap& info, std::string_view key);
// The value text, or none when the key is absent.
std::optional<std::string> info_string(const InfoMap& info, std::string_view key);

struct RedisKeyspaceEntry {
  std::uint32_t db = 0;
  std::int64_t keys = 0;
  std::int64_t expires = 0;

  bool operator==(const RedisKeyspaceEntry&) const = default;
};

// The database number of a keyspace key ("db<N>"), or none when the key names no database.
std::optional<std::uint32_t> keyspace_db(std::string_view key);

// One "db<N>" entry ("keys=5,expires=1,avg_ttl=0"), or none when the key names no
// database.
std::optional<RedisKeyspaceEntry> parse_keyspace_line(std::string_view key, std::string_view value);

struct RedisMetrics {
  std::string redis_version;
  std::int64_t uptime_in_seconds = 0;
  std::string redis_mode;
  std::int64_t connected_clients = 0;
  std::int64_t blocked_clients = 0;
  std::int64_t maxclients = 0;
  std::int64_t rejected_connections = 0;
  std::int64_t used_memory = 0;
  std::int64_t used_memory_rss = 0;
  std::int64_t used_memory_peak = 0;
  std::int64_t maxmemory = 0;
  double mem_fragmentation_ratio = 0.0;
  std::string maxmemory_policy;
  std::optional<double> memory_used_pct;
  std::int64_t total_connections_received = 0;
  std::int64_t total_commands_processed = 0;
  std::int64_t instantaneous_ops_per_sec = 0;
  std::int64_t keyspace_hits = 0;
  std::int64_t keyspace_misses = 0;
  std::int64_t expired_keys = 0;
  std::int64_t evicted_keys = 0;
  std::int64_t total_net_input_bytes = 0;
  std::int64_t total_net_output_bytes = 0;
  double cache_hit_ratio = 100.0;
  std::int64_t rdb_last_save_time = 0;
  std::int64_t rdb_changes_since_last_save = 0;
  std::string rdb_last_bgsave_status;
  bool aof_enabled = false;
  std::int64_t aof_last_rewrite_time_sec = 0;
  std::string role;
  std::int64_t connected_slaves = 0;
  std::optional<std::string> master_link_status;
  std::optional<std::int64_t> master_last_io_seconds_ago;
  std::int64_t master_repl_offset = 0;
  std::int64_t total_keys = 0;
  std::int64_t total_expires = 0;
  std::int64_t db_count = 0;
  std::vector<RedisKeyspaceEntry> keyspace;
};

// Missing or unreadable values take their defaults; nothing here fails.
RedisMetrics metrics_from_info(const InfoMap& info);

// One object, keys in byte order; optional fields as null, non-finite floats as null.
nlohmann::json to_json(const RedisMetrics& metrics);

}  // namespace moxtrellan::collector::redis
