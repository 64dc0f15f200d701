#include "collector/redis/info.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "support/text.hpp"

namespace moxtrellan::collector::redis {

namespace {

using nlohmann::json;

using support::parse_i64;
using support::parse_u32;
using support::saturating_add;

// A decimal floating-point number ("1.25", "-3", "1e3", "+.5", "inf", "NaN").
std::optional<double> parse_f64(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

json float_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

}  // namespace

InfoMap parse_info(std::string_view text) {
  InfoMap info;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    line = support::trim_ascii_space(line);
    if (line.empty() || line.front() == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    info.insert_or_assign(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  return info;
}

std::int64_t info_i64(const InfoMap& info, std::string_view key) {
  const auto it = info.find(key);
  if (it == info.end()) return 0;
  return parse_i64(it->second).value_or(0);
}

std::optional<std::string> info_string(const InfoMap& info, std::string_view key) {
  const auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  return it->second;
}

std::optional<RedisKeyspaceEntry> parse_keyspace_line(std::string_view key, std::string_view value) {
  if (!key.starts_with("db")) return std::nullopt;
  const auto db = parse_u32(key.substr(2));
  if (!db) return std::nullopt;
  RedisKeyspaceEntry entry;
  entry.db = *db;
  while (true) {
    const auto comma = value.find(',');
    const std::string_view part = value.substr(0, comma);
    if (const auto eq = part.find('='); eq != std::string_view::npos) {
      const auto name = part.substr(0, eq);
      const auto figure = part.substr(eq + 1);
      if (name == "keys") entry.keys = parse_i64(figure).value_or(0);
      if (name == "expires") entry.expires = parse_i64(figure).value_or(0);
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return entry;
}

RedisMetrics metrics_from_info(const InfoMap& info) {
  const auto i64 = [&](std::string_view key) { return info_i64(info, key); };
  const auto text = [&](std::string_view key) { return info_string(info, key).value_or(""); };

  RedisMetrics m;
  m.redis_version = text("redis_version");
  m.uptime_in_seconds = i64("uptime_in_seconds");
  m.redis_mode = text("redis_mode");
  m.connected_clients = i64("connected_clients");
  m.blocked_clients = i64("blocked_clients");
  m.maxclients = i64("maxclients");
  m.rejected_connections = i64("rejected_connections");
  m.used_memory = i64("used_memory");
  m.used_memory_rss = i64("used_memory_rss");
  m.used_memory_peak = i64("used_memory_peak");
  m.maxmemory = i64("maxmemory");
  if (const auto ratio = info_string(info, "mem_fragmentation_ratio")) {
    m.mem_fragmentation_ratio = parse_f64(*ratio).value_or(0.0);
  }
  m.maxmemory_policy = text("maxmemory_policy");
  if (m.maxmemory > 0) {
    m.memory_used_pct = static_cast<double>(m.used_memory) / static_cast<double>(m.maxmemory) * 100.0;
  }
  m.total_connections_received = i64("total_connections_received");
  m.total_commands_processed = i64("total_commands_processed");
  m.instantaneous_ops_per_sec = i64("instantaneous_ops_per_sec");
  m.keyspace_hits = i64("keyspace_hits");
  m.keyspace_misses = i64("keyspace_misses");
  m.expired_keys = i64("expired_keys");
  m.evicted_keys = i64("evicted_keys");
  m.total_net_input_bytes = i64("total_net_input_bytes");
  m.total_net_output_bytes = i64("total_net_output_bytes");

  const double hits = static_cast<double>(m.keyspace_hits);
  std::int64_t lookups = 0;
  if (__builtin_add_overflow(m.keyspace_hits, m.keyspace_misses, &lookups)) {
    // Beyond 64 bits: the same ratio, with the sum taken in double precision.
    m.cache_hit_ratio = hits / (hits + static_cast<double>(m.keyspace_misses)) * 100.0;
  } else {
    m.cache_hit_ratio = lookups > 0 ? hits / static_cast<double>(lookups) * 100.0 : 100.0;
  }

  m.rdb_last_save_time = i64("rdb_last_save_time");
  m.rdb_changes_since_last_save = i64("rdb_changes_since_last_save");
  m.rdb_last_bgsave_status = text("rdb_last_bgsave_status");
  m.aof_enabled = i64("aof_enabled") == 1;
  m.aof_last_rewrite_time_sec = i64("aof_last_rewrite_time_sec");
  m.role = info_string(info, "role").value_or("unknown");
  m.connected_slaves = i64("connected_slaves");
  if (m.role == "slave") {
    m.master_link_status = info_string(info, "master_link_status");
    if (const auto io = info_string(info, "master_last_io_seconds_ago")) {
      m.master_last_io_seconds_ago = parse_i64(*io);
    }
  }
  m.master_repl_offset = i64("master_repl_offset");

  for (const auto& [key, value] : info) {
    if (auto entry = parse_keyspace_line(key, value)) m.keyspace.push_back(*entry);
  }
  std::stable_sort(m.keyspace.begin(), m.keyspace.end(),
                   [](const RedisKeyspaceEntry& a, const RedisKeyspaceEntry& b) { return a.db < b.db; });
  for (const auto& entry : m.keyspace) {
    m.total_keys = saturating_add(m.total_keys, entry.keys);
    m.total_expires = saturating_add(m.total_expires, entry.expires);
  }
  m.db_count = static_cast<std::int64_t>(m.keyspace.size());
  return m;
}

json to_json(const RedisMetrics& m) {
  json keyspace = json::array();
  for (const auto& e : m.keyspace) {
    keyspace.push_back(json{{"db", e.db}, {"keys", e.keys}, {"expires", e.expires}});
  }
  json out = json::object();
  out["redis_version"] = m.redis_version;
  out["uptime_in_seconds"] = m.uptime_in_seconds;
  out["redis_mode"] = m.redis_mode;
  out["connected_clients"] = m.connected_clients;
  out["blocked_clients"] = m.blocked_clients;
  out["maxclients"] = m.maxclients;
  out["rejected_connections"] = m.rejected_connections;
  out["used_memory"] = m.used_memory;
  out["used_memory_rss"] = m.used_memory_rss;
  out["used_memory_peak"] = m.used_memory_peak;
  out["maxmemory"] = m.maxmemory;
  out["mem_fragmentation_ratio"] = float_or_null(m.mem_fragmentation_ratio);
  out["maxmemory_policy"] = m.maxmemory_policy;
  out["memory_used_pct"] = m.memory_used_pct ? float_or_null(*m.memory_used_pct) : json(nullptr);
  out["total_connections_received"] = m.total_connections_received;
  out["total_commands_processed"] = m.total_commands_processed;
  out["instantaneous_ops_per_sec"] = m.instantaneous_ops_per_sec;
  out["keyspace_hits"] = m.keyspace_hits;
  out["keyspace_misses"] = m.keyspace_misses;
  out["expired_keys"] = m.expired_keys;
  out["evicted_keys"] = m.evicted_keys;
  out["total_net_input_bytes"] = m.total_net_input_bytes;
  out["total_net_output_bytes"] = m.total_net_output_bytes;
  out["cache_hit_ratio"] = float_or_null(m.cache_hit_ratio);
  out["rdb_last_save_time"] = m.rdb_last_save_time;
  out["rdb_changes_since_last_save"] = m.rdb_changes_since_last_save;
  out["rdb_last_bgsave_status"] = m.rdb_last_bgsave_status;
  out["aof_enabled"] = m.aof_enabled;
  out["aof_last_rewrite_time_sec"] = m.aof_last_rewrite_time_sec;
  out["role"] = m.role;
  out["connected_slaves"] = m.connected_slaves;
  out["master_link_status"] = m.master_link_status ? json(*m.master_link_status) : json(nullptr);
  out["master_last_io_seconds_ago"] =
      m.master_last_io_seconds_ago ? json(*m.master_last_io_seconds_ago) : json(nullptr);
  out["master_repl_offset"] = m.master_repl_offset;
  out["total_keys"] = m.total_keys;
  out["total_expires"] = m.total_expires;
  out["db_count"] = m.db_count;
  out["keyspace"] = std::move(keyspace);
  return out;
}

}  // namespace moxtrellan::collector::redis
