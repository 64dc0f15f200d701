/*
 * Parses level names and the comma-separated target directives of the environment filter, and
 * builds the LogFilter table. build parses each piece with parse_directive and keeps one entry per
 * target, carrying the last level given. It sorts the entries longest target first, so that the
 * first prefix match in lookup is the most specific one. It also lowers most_verbose_ to the
 * smallest level any entry allows, which lets enabled reject most events with a single comparison.
 */
#include "logging/filter.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace moxtrellan::logging {

namespace {

// Only ASCII letters are folded; bytes of 0x80 and above must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Any byte of 0x80 or above is accepted, so UTF-8 target names pass without being decoded.
bool is_target_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || u >= 0x80;
}

constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> kLevelNames{{
    {"trace", LevelFilter::Trace},
    {"debug", LevelFilter::Debug},
    {"info", LevelFilter::Info},
    {"warn", LevelFilter::Warn},
    {"error", LevelFilter::Error},
    {"off", LevelFilter::Off},
}};

// This relies on LogLevel and LevelFilter sharing the values 0 to 4.
LevelFilter to_filter(LogLevel level) { return static_cast<LevelFilter>(static_cast<std::uint8_t>(level)); }

}  // namespace

LogLevel level_from_config(std::string_view text) {
  const auto lower = support::to_lower_unicode(text);
  for (const auto& [name, filter] : kLevelNames) {
    // Off is skipped, so "off" in the configuration means Info, not silence.
    if (filter != LevelFilter::Off && lower == name) return static_cast<LogLevel>(static_cast<std::uint8_t>(filter));
  }
  return LogLevel::Info;
}

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  for (const auto& [name, filter] : kLevelNames) {
    if (equals_ignore_ascii_case(text, name)) return filter;
  }
  return std::nullopt;
}

tl::expected<FilterDirective, std::string> parse_directive(std::string_view text) {
  // A bare level is tried first, so "warn" is read as a level, never as a target named warn.
  if (auto level = parse_level_filter(text)) return FilterDirective{std::nullopt, *level};

  // With no '=', npos makes target the whole text.
  const auto equals = text.find('=');
  const std::string_view target = text.substr(0, equals);
  // The bracket check comes before the emptiness check, so "[x]=info" reports the
  // unsupported-filter message.
  if (target.find_first_of("[]{}") != std::string_view::npos) {
    return tl::unexpected(std::string("span and field filters are not supported"));
  }
  if (target.empty()) return tl::unexpected(std::string("missing target before `=`"));
  if (!std::all_of(target.begin(), target.end(), is_target_char)) {
    return tl::unexpected(fmt::format("invalid target `{}`", target));
  }
  if (equals == std::string_view::npos) return FilterDirective{std::string(target), LevelFilter::Trace};

  // Everything after the first '=' is the level, so "a=b=c" fails with the level text "b=c".
  const std::string_view level_text = text.substr(equals + 1);
  const auto level = parse_level_filter(level_text);
  if (!level) {
    return tl::unexpected(fmt::format(
        "invalid level `{}`, expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", \"trace\"", level_text));
  }
  return FilterDirective{std::string(target), *level};
}

LogFilter::LogFilter(LogLevel level)
    : default_(to_filter(level)), most_verbose_(static_cast<std::uint8_t>(level)) {}

LogFilter LogFilter::build(std::string_view env_directives, LogLevel configured, const ErrorReport& report) {
  LogFilter filter(configured);
  std::size_t start = 0;
  // Using <= also parses the last piece; empty pieces, as in "a,,b" or a trailing comma, are
  // skipped.
  while (start <= env_directives.size()) {
    const auto comma = env_directives.find(',', start);
    const auto end = comma == std::string_view::npos ? env_directives.size() : comma;
    const std::string_view text = env_directives.substr(start, end - start);
    start = end + 1;
    if (text.empty()) continue;
    auto directive = parse_directive(text);
    if (!directive) {
      if (report) report(fmt::format("ignoring `{}`: {}", text, directive.error()));
      continue;
    }
    // A bare level is replaced by the configured level.
    if (!directive->target) continue;
    auto same = std::find_if(filter.by_length_.begin(), filter.by_length_.end(),
                             [&](const auto& entry) { return entry.first == *directive->target; });
    if (same != filter.by_length_.end()) {
      same->second = directive->level;  // a later directive for the same target wins
    } else {
      filter.by_length_.emplace_back(std::move(*directive->target), directive->level);
    }
  }
  std::stable_sort(filter.by_length_.begin(), filter.by_length_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& entry : filter.by_length_) {
    // For example, a configured Info (2) with "net=debug" (1) gives 1, so only Trace is rejected
    // before lookup. An entry of Off (5) never raises the value above the configured level.
    filter.most_verbose_ = std::min(filter.most_verbose_, static_cast<std::uint8_t>(entry.second));
  }
  return filter;
}

LevelFilter LogFilter::lookup(std::string_view target) const noexcept {
  for (const auto& [prefix, level] : by_length_) {
    // This is a plain string prefix: with "moxtrellan_agent=debug" and
    // "moxtrellan_agent::sender=warn", the sender target matches the longer entry first and gets
    // Warn.
    if (target.starts_with(prefix)) return level;
  }
  return default_;
}

}  // namespace moxtrellan::logging
