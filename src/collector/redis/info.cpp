/*
 * Turns the text of a Redis INFO reply into RedisMetrics and then into one JSON object. parse_info
 * keeps only the keys named in kInfoFields and kDerivedKeys plus the "db<N>" keyspace keys, and
 * refuses replies that are no INFO text or too large. metrics_from_info reads the plain figures
 * through the member pointers of kInfoFields and computes the derived ones. to_json walks the same
 * table, so one row there both reads and writes a figure. Missing or unreadable values fall back
 * to defaults rather than failing.
 */
#include "collector/redis/info.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "support/text.hpp"

namespace moxtrellan::collector::redis {

namespace {

using nlohmann::json;

using support::parse_i64;
using support::parse_u32;
using support::saturating_add;

// A decimal floating-point number ("1.25", "-3", "1e3", "+.5", "inf", "NaN").
std::optional<double> parse_f64(std::string_view s) {
  // std::from_chars takes no leading '+', so it is stripped here; a second sign after it ("+-1")
  // is refused rather than read as negative.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  // An empty text, or a lone "+", is no number.
  if (s.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // The whole text must be consumed: "1.5x" gives none, and so does a value out of double's range.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// JSON has no infinity or NaN, and parse_f64 can return them, so such values go out as null.
json float_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The figures that INFO gives as they stand, each under its INFO key in the output too: a
// missing or unreadable integer reads as 0, a missing text as "". The derived and optional
// figures are read and written by hand.
struct InfoField {
  const char* key;
  // Which RedisMetrics member receives the value; the alternative held decides whether it is read
  // as an integer or as text, both in metrics_from_info and in overlong_text.
  std::variant<std::int64_t RedisMetrics::*, std::string RedisMetrics::*> member;
};

// The order here is only the order of reading; the output object sorts its keys whatever the order
// of this table.
constexpr InfoField kInfoFields[] = {
    {"redis_version", &RedisMetrics::redis_version},
    {"uptime_in_seconds", &RedisMetrics::uptime_in_seconds},
    {"redis_mode", &RedisMetrics::redis_mode},
    {"connected_clients", &RedisMetrics::connected_clients},
    {"blocked_clients", &RedisMetrics::blocked_clients},
    {"maxclients", &RedisMetrics::maxclients},
    {"rejected_connections", &RedisMetrics::rejected_connections},
    {"used_memory", &RedisMetrics::used_memory},
    {"used_memory_rss", &RedisMetrics::used_memory_rss},
    {"used_memory_peak", &RedisMetrics::used_memory_peak},
    {"maxmemory", &RedisMetrics::maxmemory},
    {"maxmemory_policy", &RedisMetrics::maxmemory_policy},
    {"total_connections_received", &RedisMetrics::total_connections_received},
    {"total_commands_processed", &RedisMetrics::total_commands_processed},
    {"instantaneous_ops_per_sec", &RedisMetrics::instantaneous_ops_per_sec},
    {"keyspace_hits", &RedisMetrics::keyspace_hits},
    {"keyspace_misses", &RedisMetrics::keyspace_misses},
    {"expired_keys", &RedisMetrics::expired_keys},
    {"evicted_keys", &RedisMetrics::evicted_keys},
    {"total_net_input_bytes", &RedisMetrics::total_net_input_bytes},
    {"total_net_output_bytes", &RedisMetrics::total_net_output_bytes},
    {"rdb_last_save_time", &RedisMetrics::rdb_last_save_time},
    {"rdb_changes_since_last_save", &RedisMetrics::rdb_changes_since_last_save},
    {"rdb_last_bgsave_status", &RedisMetrics::rdb_last_bgsave_status},
    {"aof_last_rewrite_time_sec", &RedisMetrics::aof_last_rewrite_time_sec},
    {"connected_slaves", &RedisMetrics::connected_slaves},
    {"master_repl_offset", &RedisMetrics::master_repl_offset},
};

// The keys read by hand, beside those of kInfoFields.
constexpr std::string_view kDerivedKeys[] = {"mem_fragmentation_ratio", "aof_enabled", "role", "master_link_status",
                                             "master_last_io_seconds_ago"};
// Of those, the ones whose text goes into the output as it stands.
constexpr std::string_view kDerivedTextKeys[] = {"role", "master_link_status"};

// Whether parse_info keeps a key that is not a keyspace key: a linear scan over the few dozen
// names, run once for each reply line.
bool is_reported(std::string_view key) {
  const auto named = [&](std::string_view k) { return k == key; };
  return std::ranges::any_of(kDerivedKeys, named) ||
         std::ranges::any_of(kInfoFields, [&](const InfoField& f) { return named(f.key); });
}

// The first key read as text whose value is longer than kMaxTextBytes.
std::optional<std::string_view> overlong_text(const InfoMap& info) {
  // An absent key counts as short.
  const auto too_long = [&](std::string_view key) {
    const auto it = info.find(key);
    return it != info.end() && it->second.size() > kMaxTextBytes;
  };
  // Only text members are checked; integers are parsed and bounded by their type. kInfoFields is
  // checked before kDerivedTextKeys, so with two overlong values the error names the first one in
  // that order.
  for (const auto& field : kInfoFields) {
    if (std::holds_alternative<std::string RedisMetrics::*>(field.member) && too_long(field.key)) return field.key;
  }
  for (const auto key : kDerivedTextKeys) {
    if (too_long(key)) return key;
  }
  return std::nullopt;
}

}  // namespace

tl::expected<InfoMap, InfoRefusal> parse_info(std::string_view text) {
  InfoMap info;
  std::size_t keyspace_entries = 0;
  bool any_field = false;  // a "key:value" line, reported or not
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Without a final line feed the last line is still read, and the loop ends once the text is
    // empty.
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    line = support::trim_ascii_space(line);
    if (line.empty() || line.front() == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Set before the key is filtered, so a reply made only of unreported keys still counts as INFO
    // text.
    any_field = true;
    const auto key = line.substr(0, colon);
    const auto value = line.substr(colon + 1);
    if (keyspace_db(key)) {
      // A repeated keyspace key replaces its value without counting again, so only distinct
      // "db<N>" keys count toward kMaxKeyspaceEntries.
      if (const auto it = info.find(key); it != info.end()) {
        it->second = value;
        continue;
      }
      // The count rises before the insert: 10,000 distinct keyspace keys pass, and the 10,001st
      // refuses the reply.
      if (++keyspace_entries > kMaxKeyspaceEntries) {
        return tl::unexpected(
            InfoRefusal{fmt::format("the reply lists more than {} keyspace entries", kMaxKeyspaceEntries)});
      }
    } else if (!is_reported(key)) {
      continue;
    }
    info.insert_or_assign(std::string(key), std::string(value));
  }
  // The collector drops the connection on this flag, since the replies still to come would each
  // answer an earlier command.
  if (!any_field) return tl::unexpected(InfoRefusal{"the reply is no INFO text", true});
  // Checked once the reply is read: a key given again replaces its value.
  if (const auto key = overlong_text(info)) {
    return tl::unexpected(InfoRefusal{fmt::format("the value of {} is longer than {} bytes", *key, kMaxTextBytes)});
  }
  return info;
}

std::int64_t info_i64(const InfoMap& info, std::string_view key) {
  const auto it = info.find(key);
  if (it == info.end()) return 0;
  // A present key whose value does not parse ("", "1.5", "abc") also reads as 0.
  return parse_i64(it->second).value_or(0);
}

std::optional<std::string> info_string(const InfoMap& info, std::string_view key) {
  const auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> keyspace_db(std::string_view key) {
  if (!key.starts_with("db")) return std::nullopt;
  // A key that starts with "db" but whose rest parse_u32 rejects names no database, and parse_info
  // passes it over like any unreported key.
  return parse_u32(key.substr(2));
}

std::optional<RedisKeyspaceEntry> parse_keyspace_line(std::string_view key, std::string_view value) {
  const auto db = keyspace_db(key);
  if (!db) return std::nullopt;
  RedisKeyspaceEntry entry;
  entry.db = *db;
  // Splits at commas. Parts without "=" and names other than keys and expires (such as avg_ttl)
  // are ignored, an unreadable figure gives 0, and a name given twice keeps its last value. With
  // "keys=5,expires=1,avg_ttl=0" the entry holds keys 5 and expires 1.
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
  RedisMetrics m;
  for (const auto& field : kInfoFields) {
    std::visit(
        [&](auto member) {
          // m is a non-const lvalue, so m.*member is std::string& for text members; the other
          // alternative is an int64 member and goes through info_i64.
          if constexpr (std::is_same_v<decltype(m.*member), std::string&>) {
            m.*member = info_string(info, field.key).value_or("");
          } else {
            m.*member = info_i64(info, field.key);
          }
        },
        field.member);
  }

  // Left at 0.0 when the key is missing and when the value does not parse, while "inf" is kept and
  // written as null by to_json.
  if (const auto ratio = info_string(info, "mem_fragmentation_ratio")) {
    m.mem_fragmentation_ratio = parse_f64(*ratio).value_or(0.0);
  }
  // With no limit set (maxmemory 0), memory_used_pct stays empty and goes out as null; used_memory
  // 512 with maxmemory 1024 gives 50.0.
  if (m.maxmemory > 0) {
    m.memory_used_pct = static_cast<double>(m.used_memory) / static_cast<double>(m.maxmemory) * 100.0;
  }

  const double hits = static_cast<double>(m.keyspace_hits);
  std::int64_t lookups = 0;
  // Example: hits 90 and misses 10 give lookups 100 and a ratio of 90.0; with no lookups at all
  // the ratio is 100.0.
  if (__builtin_add_overflow(m.keyspace_hits, m.keyspace_misses, &lookups)) {
    // Beyond 64 bits: the same ratio, with the sum taken in double precision.
    m.cache_hit_ratio = hits / (hits + static_cast<double>(m.keyspace_misses)) * 100.0;
  } else {
    m.cache_hit_ratio = lookups > 0 ? hits / static_cast<double>(lookups) * 100.0 : 100.0;
  }

  // Only the exact value 1 counts; a missing or unreadable value reads as 0 and so as false.
  m.aof_enabled = info_i64(info, "aof_enabled") == 1;
  m.role = info_string(info, "role").value_or("unknown");
  // The link status and last-I/O figures are read only when role is "slave"; for any other role
  // they stay empty and go out as null.
  if (m.role == "slave") {
    m.master_link_status = info_string(info, "master_link_status");
    if (const auto io = info_string(info, "master_last_io_seconds_ago")) {
      // An unreadable figure gives none here, not 0, so it also goes out as null.
      m.master_last_io_seconds_ago = parse_i64(*io);
    }
  }

  // The map holds only reported and keyspace keys, and parse_keyspace_line returns none for every
  // key that is not "db<N>", so only the keyspace entries are picked out.
  for (const auto& [key, value] : info) {
    if (auto entry = parse_keyspace_line(key, value)) m.keyspace.push_back(*entry);
  }
  // The map orders keys as text ("db0", "db10", "db2"); sorting by number gives db0, db2, db10,
  // and stability keeps the map order for equal numbers.
  std::stable_sort(m.keyspace.begin(), m.keyspace.end(),
                   [](const RedisKeyspaceEntry& a, const RedisKeyspaceEntry& b) { return a.db < b.db; });
  for (const auto& entry : m.keyspace) {
    m.total_keys = saturating_add(m.total_keys, entry.keys);
    m.total_expires = saturating_add(m.total_expires, entry.expires);
  }
  // Counts every parsed entry, including a database that reports zero keys.
  m.db_count = static_cast<std::int64_t>(m.keyspace.size());
  return m;
}

json to_json(const RedisMetrics& m) {
  json out = json::object();
  for (const auto& field : kInfoFields) {
    // Each member is an int64 or a string, so it goes out as a JSON number or string under its
    // INFO key.
    std::visit([&](auto member) { out[field.key] = m.*member; }, field.member);
  }
  out["mem_fragmentation_ratio"] = float_or_null(m.mem_fragmentation_ratio);
  // Null both when no maxmemory was set and when the ratio is not finite.
  out["memory_used_pct"] = m.memory_used_pct ? float_or_null(*m.memory_used_pct) : json(nullptr);
  out["cache_hit_ratio"] = float_or_null(m.cache_hit_ratio);
  out["aof_enabled"] = m.aof_enabled;
  out["role"] = m.role;
  out["master_link_status"] = m.master_link_status ? json(*m.master_link_status) : json(nullptr);
  out["master_last_io_seconds_ago"] =
      m.master_last_io_seconds_ago ? json(*m.master_last_io_seconds_ago) : json(nullptr);
  out["total_keys"] = m.total_keys;
  out["total_expires"] = m.total_expires;
  out["db_count"] = m.db_count;
  // Written as an array in database order, as sorted by metrics_from_info.
  json keyspace = json::array();
  for (const auto& e : m.keyspace) {
    keyspace.push_back(json{{"db", e.db}, {"keys", e.keys}, {"expires", e.expires}});
  }
  out["keyspace"] = std::move(keyspace);
  return out;
}

}  // namespace moxtrellan::collector::redis
