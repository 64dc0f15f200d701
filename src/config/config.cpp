#include "config/config.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "config/config_toml.hpp"
#include "support/debug_form.hpp"
#include "support/file.hpp"
#include "support/os_error.hpp"
#include "support/url_text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan {

namespace {

// Tables, arrays and dotted keys nested deeper than this are refused before parsing.
constexpr std::size_t kMaxNesting = 128;

using config_toml::Position;
using config_toml::SourceText;
using config_toml::Span;

tl::expected<std::string, std::string> read_text_file(const std::string& path) {
  auto text = support::read_file(path, support::kTextFileMaxBytes);
  if (!text) return tl::unexpected(support::os_error_text(text.error()));
  if (!support::is_valid_utf8(*text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

// A part of a shown line whose text is replaced, in characters of the original line.
struct Hidden {
  std::size_t begin = 0;
  std::size_t end = 0;
};
constexpr std::string_view kHiddenText = "\"***\"";

// The line as shown in a report: every hidden part of the document that lies on it is
// replaced (what is hidden: config_toml::hidden_on_line).
std::string shown_line(std::string_view line, std::size_t line_begin, const std::vector<Span>& to_hide,
                       std::vector<Hidden>& hidden) {
  std::vector<Span> parts;  // byte ranges within the line
  for (const auto& s : to_hide) {
    const std::size_t b = std::max(s.begin, line_begin);
    const std::size_t e = std::min(s.end, line_begin + line.size());
    if (b < e) parts.push_back({b - line_begin, e - line_begin});
  }
  std::sort(parts.begin(), parts.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  // Overlapping parts are hidden as one.
  std::vector<Span> merged;
  for (const auto& p : parts) {
    if (!merged.empty() && p.begin < merged.back().end) {
      merged.back().end = std::max(merged.back().end, p.end);
    } else {
      merged.push_back(p);
    }
  }
  std::string out;
  std::size_t pos = 0;
  for (const auto& p : merged) {
    out += line.substr(pos, p.begin - pos);
    hidden.push_back({support::char_count(line.substr(0, p.begin)), support::char_count(line.substr(0, p.end))});
    out += kHiddenText;
    pos = p.end;
  }
  out += line.substr(pos);
  return out;
}

// Where a character position of the original line falls in the shown line. A position
// inside a hidden part goes to that part's start (or, for the end of a range, its end).
std::size_t shown_position(std::size_t c, bool range_end, const std::vector<Hidden>& hidden) {
  std::ptrdiff_t shift = 0;
  const auto width = static_cast<std::ptrdiff_t>(kHiddenText.size());
  for (const auto& h : hidden) {
    const auto begin = static_cast<std::ptrdiff_t>(h.begin) + shift;
    if (c >= h.end) {
      shift += width - static_cast<std::ptrdiff_t>(h.end - h.begin);
      continue;
    }
    if (range_end ? c > h.begin : c >= h.begin) {
      return static_cast<std::size_t>(range_end ? begin + width : begin);
    }
    break;
  }
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(c) + shift);
}

// The error report: position, the line with its number, marks under the offending text
// (`span` characters from `at`), and the message.
std::string report(const SourceText& source, const std::vector<Span>& always_hidden, Position at, std::size_t span,
                   std::string_view message) {
  std::vector<Hidden> hidden;
  const std::string_view original = source.line(at.line);
  const std::string line = shown_line(original, source.line_start(at.line),
                                      config_toml::hidden_on_line(source, at.line, always_hidden), hidden);
  const std::size_t column0 = at.column - 1;
  const std::size_t begin = shown_position(column0, false, hidden);
  // The marks go no further than one past the line (a value that runs on to later lines).
  const std::size_t last = support::char_count(original) + 1;
  const std::size_t end = shown_position(std::min(column0 + std::max<std::size_t>(span, 1), last), true, hidden);
  const std::size_t marks = end > begin ? end - begin : 1;

  const std::string number = std::to_string(at.line);
  const std::string gutter(number.size() + 1, ' ');
  std::string out = fmt::format("TOML parse error at line {}, column {}\n", at.line, at.column);
  out += gutter + "|\n";
  out += number + " | " + line + "\n";
  out += gutter + "|" + std::string(begin + 1, ' ') + std::string(marks, '^') + "\n";
  out += message;
  out += "\n";
  return out;
}

// The parser's own words. Where they quote a key or a value (from the first "'" on), they
// quote it as the document writes it, escapes and all, or even garbled, and the parser cuts
// a long message short, so the quote may have no end or hold a "'" of its own: everything
// from the first "'" on (but a last "'" that ends the message) is judged as a string's written
// form is (config_toml::hide_as_string), and every URL before it loses its password.
std::string parser_words(std::string_view description) {
  const auto first = description.find('\'');
  if (first == std::string_view::npos) return support::hide_url_passwords(description);
  std::string_view quote = description.substr(first + 1);
  const bool closed = !quote.empty() && quote.back() == '\'';
  if (closed) quote.remove_suffix(1);
  return support::hide_url_passwords(description.substr(0, first + 1)) + config_toml::hide_as_string(quote) +
         (closed ? "'" : "");
}

// The parser's description of a syntax error (parser_words). In a hidden part of the line it
// may quote some of that text ("saw 'G'", "'12345678901234567890' is not representable"), so
// there only the part naming what was being read is kept (it ends before the first ":", so
// before any URL's password).
std::string syntax_message(std::string_view description, const SourceText& source, Position at,
                           const std::vector<Span>& always_hidden) {
  const std::size_t offset = source.offset(at.line, at.column);
  for (const auto& s : config_toml::hidden_on_line(source, at.line, always_hidden)) {
    if (offset >= s.begin && offset <= s.end) {
      const auto colon = description.find(':');
      const std::string_view what = colon == std::string_view::npos ? "Error" : description.substr(0, colon);
      return fmt::format("{}: the text here is not shown (it may be secret)", what);
    }
  }
  return parser_words(description);
}

// Whether any part of the value written at `region` is hidden on the lines it covers: then
// a reader's message must not quote the value either.
bool touches_hidden_text(const SourceText& source, const toml::source_region& region,
                         const std::vector<Span>& always_hidden) {
  const std::size_t last_line = std::min<std::size_t>(region.end.line, source.line_count());
  const std::size_t begin = source.offset(region.begin.line, region.begin.column);
  const std::size_t end = std::max(begin + 1, region.end.line > last_line
                                                  ? source.text().size()
                                                  : source.offset(last_line, std::max<std::size_t>(region.end.column, 1)));
  const auto overlaps = [&](const Span& hidden) { return hidden.begin < end && hidden.end > begin; };
  if (std::any_of(always_hidden.begin(), always_hidden.end(), overlaps)) return true;
  for (std::size_t line = region.begin.line; line <= last_line; ++line) {
    const auto by_line = config_toml::hidden_by_the_line(source, line);
    if (std::any_of(by_line.begin(), by_line.end(), overlaps)) return true;
  }
  return false;
}

// A reader error placed at the value it is about, or at the start of the document. Where
// the value is hidden in the quoted line, the message names its type, not its text.
std::string value_error_report(const toml::table& document, const SourceText& source,
                               const std::vector<Span>& always_hidden, support::ReadError error) {
  if (error.path.empty()) return report(source, always_hidden, {1, 1}, 1, error.message);
  const toml::node* node = config_toml::find_node(document, error.path);
  if (node != nullptr && node->source().begin.line > 0 && node->source().begin.column > 0) {
    const auto& region = node->source();
    if (touches_hidden_text(source, region, always_hidden)) error.redact();
    const Position at{region.begin.line, region.begin.column};
    const std::size_t span = region.end.line == region.begin.line && region.end.column > region.begin.column
                                 ? region.end.column - region.begin.column
                                 : std::numeric_limits<std::size_t>::max() / 2;
    return report(source, always_hidden, at, span, error.message);
  }
  error.redact();
  return fmt::format("{}\nin `{}`\n", error.message, config_toml::hide_as_string(error.path_text()));
}

}  // namespace

std::string ConfigError::display() const {
  if (kind_ == Kind::ReadError) return fmt::format("Failed to read config file: {}", message_);
  return fmt::format("Failed to parse config file: {}", message_);
}

std::string ConfigError::debug() const {
  return support::debug_case(kind_ == Kind::ReadError ? "ReadError" : "ParseError", message_);
}

std::string default_log_level() { return "info"; }

LoggingConfig default_logging_config() {
  return LoggingConfig{default_log_level(), std::nullopt, 7};
}

CollectorMap default_collectors() {
  CollectorMap map;
  map.emplace("system", CollectorConfig{true, false, nlohmann::json::object()});
  return map;
}

support::ReadResult read_value(const support::Input& in, Filters& out) {
  return support::RecordReader(in, "Filters")
      .field("ignore_interfaces", out.ignore_interfaces)
      .field("ignore_mounts", out.ignore_mounts)
      .field("include_virtual_interfaces", out.include_virtual_interfaces)
      .finish();
}

support::ReadResult read_value(const support::Input& in, LoggingConfig& out) {
  return support::RecordReader(in, "LoggingConfig")
      .field("level", out.level)
      .field("file", out.file)
      .field("retention_days", out.retention_days)
      .finish();
}

support::ReadResult read_value(const support::Input& in, CollectorConfig& out) {
  return support::RecordReader(in, "CollectorConfig")
      .field("enabled", out.enabled)
      .field("required", out.required)
      .field("settings", out.settings)
      .finish();
}

support::ReadResult read_value(const support::Input& in, RemoteActionsConfig& out) {
  return support::RecordReader(in, "RemoteActionsConfig")
      .field("enabled", out.enabled)
      .field("poll_interval_seconds", out.poll_interval_seconds)
      .field("max_command_age_minutes", out.max_command_age_minutes)
      .field("allowed_commands", out.allowed_commands)
      .finish();
}

support::ReadResult read_value(const support::Input& in, Config& out) {
  return support::RecordReader(in, "Config")
      .required("backend_url", out.backend_url)
      .required("api_key", out.api_key)
      .field("interval_seconds", out.interval_seconds)
      .field("hostname_override", out.hostname_override)
      .field("filters", out.filters)
      .field("logging", out.logging)
      .field("collectors", out.collectors)
      .field("remote_actions", out.remote_actions)
      .finish();
}

tl::expected<Config, ConfigError> load_config(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return tl::unexpected(ConfigError::read_error(std::move(text.error())));
  std::string_view doc = *text;
  if (doc.starts_with("\xef\xbb\xbf")) doc.remove_prefix(3);  // a byte order mark is no part of the text
  const SourceText source(doc);

  // The scan comes first: it bounds the nesting that the parser's recursive tree may
  // reach, and finds the secret values that a report must not show.
  const auto scan = config_toml::scan_document(doc, kMaxNesting);
  if (scan.too_deep_at) {
    return tl::unexpected(
        ConfigError::parse_error(report(source, scan.always_hidden, *scan.too_deep_at, 1, scan.too_deep_message)));
  }

  toml::table document;
  try {
    document = toml::parse(doc);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    if (at.line == 0) {
      return tl::unexpected(ConfigError::parse_error(fmt::format("{}\n", parser_words(e.description()))));
    }
    const Position position{at.line, std::max<std::size_t>(at.column, 1)};
    return tl::unexpected(ConfigError::parse_error(report(source, scan.always_hidden, position, 1,
                                                          syntax_message(e.description(), source, position,
                                                                         scan.always_hidden))));
  }

  const nlohmann::json value = config_toml::to_json(document, source);
  support::ReadOptions options;
  options.ignore_extra_elements = true;
  auto config = support::read_record<Config>(value, options);
  if (!config) {
    return tl::unexpected(
        ConfigError::parse_error(value_error_report(document, source, scan.always_hidden, config.error())));
  }
  return std::move(*config);
}

}  // namespace moxtrellan
