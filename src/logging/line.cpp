/*
 * Renders one log line from a timestamp, a five-character level name, the target and the message,
 * optionally wrapped in ANSI SGR sequences, and decides from NO_COLOR whether those colours are
 * used.
 */
#include "logging/line.hpp"

#include "support/rfc3339.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::logging {

namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

struct LevelStyle {
  std::string_view name;    // padded to five characters
  std::string_view colour;  // SGR sequence
};

// Error is also the result for any value outside the enumerators.
LevelStyle style_of(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return {"TRACE", "\x1b[35m"};
    case LogLevel::Debug: return {"DEBUG", "\x1b[34m"};
    // The leading space pads the name to five characters so the columns after it line up.
    case LogLevel::Info: return {" INFO", "\x1b[32m"};
    case LogLevel::Warn: return {" WARN", "\x1b[33m"};
    case LogLevel::Error: break;
  }
  return {"ERROR", "\x1b[31m"};
}

}  // namespace

bool colours_enabled(const char* no_color) {
  if (no_color == nullptr) return true;
  const std::string_view value(no_color);
  // NO_COLOR set to an empty string, or to bytes that are not valid UTF-8, leaves colours on.
  return value.empty() || !support::is_valid_utf8(value);
}

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level, std::string_view target,
                            std::string_view message, bool colours) {
  const std::string stamp = support::format_log_time(time);
  const LevelStyle style = style_of(level);
  std::string line;
  // 10 covers the level name, three spaces, the colon and the newline. 48 leaves room for the 33
  // bytes of escape sequences added with colours.
  line.reserve(stamp.size() + target.size() + message.size() + (colours ? 48 : 10));
  if (colours) line += kDim;
  line += stamp;
  if (colours) line += kReset;
  line += ' ';
  if (colours) line += style.colour;
  line += style.name;
  if (colours) line += kReset;
  line += ' ';
  if (colours) {
    line += kDim;
    line += target;
    line += kReset;
    line += kDim;
    line += ':';
    line += kReset;
  } else {
    line += target;
    line += ':';
  }
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

}  // namespace moxtrellan::logging
