#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "logging/logging.hpp"

namespace moxtrellan::logging {

// The least severe level that passes; Off lets nothing pass.
enum class LevelFilter : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// The configured `logging.level`: lower-cased by Unicode rules (no trimming) and
// compared with the five level names; anything else means Info.
LogLevel level_from_config(std::string_view text);

// A level name in any ASCII case, or "off".
std::optional<LevelFilter> parse_level_filter(std::string_view text);

// One directive of the environment filter: a bare level (no target), "target=level",
// or a bare target, which enables everything for that target.
struct FilterDirective {
  std::optional<std::string> target;
  LevelFilter level = LevelFilter::Trace;

  bool operator==(const FilterDirective&) const = default;
};

// Parses one non-empty directive; the error is the reason shown to the operator.
tl::expected<FilterDirective, std::string> parse_directive(std::string_view text);

// The per-target level table. Built once; `enabled` is a couple of comparisons for
// the usual case of no target directives.
class LogFilter {
 public:
  using ErrorReport = std::function<void(std::string_view)>;

  // A filter that lets every target log at `level`.
  explicit LogFilter(LogLevel level);

  // The environment's comma-separated directives plus the configured level, which
  // applies to every target that no directive names and replaces any bare level of
  // the environment. A directive that cannot be parsed is skipped and reported as
  // "ignoring `{directive}`: {reason}".
  static LogFilter build(std::string_view env_directives, LogLevel configured, const ErrorReport& report);

  bool enabled(LogLevel level, std::string_view target) const noexcept {
    const auto value = static_cast<std::uint8_t>(level);
    if (value < most_verbose_) return false;
    if (by_length_.empty()) return value >= static_cast<std::uint8_t>(default_);
    return value >= static_cast<std::uint8_t>(lookup(target));
  }

 private:
  LevelFilter lookup(std::string_view target) const noexcept;

  LevelFilter default_;
  // The most verbose level any target lets through (Off when nothing passes).
  std::uint8_t most_verbose_;
  // Target directives, longest target first.
  std::vector<std::pair<std::string, LevelFilter>> by_length_;
};

}  // namespace moxtrellan::logging
