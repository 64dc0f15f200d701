/*
 * Parses the plain-text stub_status page into StubStatus. page_lines splits the text, and then the
 * first, third and fourth lines are read by fixed position. The second line, the header, is never
 * looked at, and lines beyond the fourth are ignored.
 */
#include "collector/nginx/stub_status.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "support/text.hpp"

namespace moxtrellan::collector::nginx {

namespace {

using support::parse_u64;
using support::split_unicode_space;
using support::trim_unicode_space;

// Lines ended by "\n" or "\r\n"; a last line without an end counts, an empty rest does not.
std::vector<std::string_view> page_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    // "\r" is removed only before a "\n"; a last line without a line end keeps it.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Text that ends in "\n" stops here, so no empty last line is added.
    start = end + 1;
  }
  return lines;
}

}  // namespace

tl::expected<StubStatus, std::string> parse_stub_status(std::string_view text) {
  const auto lines = page_lines(text);
  if (lines.size() < 4) {
    return tl::unexpected(fmt::format("Invalid stub_status format: expected 4 lines, got {}", lines.size()));
  }
  StubStatus status;

  constexpr std::string_view kActiveLabel = "Active connections:";
  // The label must start the line exactly; leading blanks fail the parse.
  if (!lines[0].starts_with(kActiveLabel)) return tl::unexpected(std::string("Failed to parse active connections"));
  const auto active = parse_u64(trim_unicode_space(lines[0].substr(kActiveLabel.size())));
  if (!active) return tl::unexpected(std::string("Failed to parse active connections"));
  status.active_connections = *active;

  // " 16 16 31": the numbers in order; any other word is passed over.
  std::vector<std::uint64_t> totals;
  for (const auto piece : split_unicode_space(lines[2])) {
    if (const auto n = parse_u64(piece)) totals.push_back(*n);
  }
  if (totals.size() < 3) return tl::unexpected(std::string("Failed to parse accepts/handled/requests line"));
  // Only the first three numbers count: " 16 x 16 31 7" gives 16, 16 and 31.
  status.accepts = totals[0];
  status.handled = totals[1];
  status.requests = totals[2];

  // "Reading: 0 Writing: 1 Waiting: 1": the numbers follow their labels.
  const auto pieces = split_unicode_space(lines[3]);
  // Values are taken by position. Fewer than six words leaves all three at zero, and a word that
  // is not a number gives zero instead of an error.
  if (pieces.size() >= 6) {
    status.reading = parse_u64(pieces[1]).value_or(0);
    status.writing = parse_u64(pieces[3]).value_or(0);
    status.waiting = parse_u64(pieces[5]).value_or(0);
  }
  return status;
}

}  // namespace moxtrellan::collector::nginx
