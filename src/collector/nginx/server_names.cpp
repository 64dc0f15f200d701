/*
 * Decides which names in nginx configuration text are public host names. extract_server_names
 * finds each server_name directive with one shared RE2 pattern, splits its arguments on Unicode
 * white space, strips blanks and quotes, and passes each word to is_public_server_name. That check
 * rejects fixed forms, reserved suffixes and IP addresses before it checks the labels one by one.
 * Accepted names are lower-cased and gathered in a std::set, which drops repeats and yields byte
 * order.
 */
#include "collector/nginx/server_names.hpp"

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <set>

#include <re2/re2.h>

#include "support/standard_error.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::nginx {

namespace {

// A server_name directive at the start of a line (after blanks), up to its ";" (line breaks
// included). The class stands for Unicode White_Space.
const RE2& server_name_pattern() {
  // Built once, on first call. "(?m)" lets "^" match after every line break, and the capture runs
  // to the first ";", even across lines.
  static const RE2 pattern(
      R"((?m)^[\t\n\x0B\f\r\x{85}\pZ]*server_name[\t\n\x0B\f\r\x{85}\pZ]+([^;]+);)");
  // A pattern that fails to compile ends the process rather than returning no names.
  if (!pattern.ok()) {
    support::write_to_stderr("Invalid regex pattern\n");
    std::abort();
  }
  return pattern;
}

// Removes every leading and trailing copy of `c`, so "\"\"a\"" becomes "a".
std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

bool is_ipv4(const std::string& text) {
  in_addr addr{};
  return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool is_ipv6(std::string_view text) {
  // Brackets are dropped so that "[::1]" is recognised as an address.
  if (text.starts_with('[')) text.remove_prefix(1);
  if (text.ends_with(']')) text.remove_suffix(1);
  const std::string plain(text);
  in6_addr addr{};
  return ::inet_pton(AF_INET6, plain.c_str(), &addr) == 1;
}

// A letter or digit of any script: the Alphabetic property or a numeric category.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_valid_label(std::string_view label) {
  // Lengths count bytes, not characters, and a hyphen may appear only inside a label.
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(label.data());
  const auto length = static_cast<std::int32_t>(label.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT yields a negative code point for malformed UTF-8, which rejects the label.
    if (c < 0) return false;
    if (c != '-' && !is_alphanumeric(c)) return false;
  }
  return true;
}

bool has_valid_labels(std::string_view name) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const auto dot = name.find('.', start);
    // Empty labels are kept, so "a..com", or a trailing dot as in "example.com.", fails below.
    labels.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A single label such as "intranet" is not public.
  if (labels.size() < 2) return false;
  for (const auto label : labels) {
    if (!is_valid_label(label)) return false;
  }
  // Every label is valid, so the last one is not empty.
  return !support::all_ascii_digits(labels.back());
}

}  // namespace

bool is_public_server_name(std::string_view name) {
  // 253 bytes is the longest name accepted. "_" is nginx's catch-all and "$" starts a variable.
  if (name.empty() || name.size() > 253) return false;
  if (name == "_") return false;
  if (name.starts_with('$')) return false;
  if (name.find('*') != std::string_view::npos) return false;

  // Suffixes are matched on the Unicode lower-case form: "Shop.TEST" becomes "shop.test" and is
  // rejected by ".test".
  const std::string lower = support::to_lower_unicode(name);
  if (lower == "localhost" || lower == "localhost.localdomain") return false;
  constexpr std::array<std::string_view, 6> kReservedSuffixes = {".localhost", ".local", ".internal",
                                                                 ".invalid",   ".test",  ".example"};
  for (const auto suffix : kReservedSuffixes) {
    if (lower.ends_with(suffix)) return false;
  }

  if (is_ipv4(std::string(name)) || is_ipv6(name)) return false;
  constexpr std::array<std::string_view, 10> kPrivatePrefixes = {"127.",    "192.168.", "10.",     "172.16.",
                                                                 "172.17.", "172.18.",  "172.19.", "172.2",
                                                                 "172.30.", "172.31."};
  for (const auto prefix : kPrivatePrefixes) {
    if (lower.starts_with(prefix)) return false;
  }
  if (lower == "::1") return false;

  return has_valid_labels(name);
}

std::vector<std::string> extract_server_names(std::string_view config_text) {
  std::set<std::string> names;
  const RE2& pattern = server_name_pattern();
  const re2::StringPiece text(config_text.data(), config_text.size());
  std::array<re2::StringPiece, 2> match;
  std::size_t pos = 0;
  // Matching over the whole text keeps what precedes `pos` as context for "^".
  while (pos <= text.size() && pattern.Match(text, pos, text.size(), RE2::UNANCHORED, match.data(), 2)) {
    // The next search starts where this match ended. A match always contains "server_name", so
    // `pos` always advances and the loop ends.
    pos = static_cast<std::size_t>(match[0].data() - text.data()) + match[0].size();
    const auto& captured = match[1];
    for (const auto piece : support::split_unicode_space(std::string_view(captured.data(), captured.size()))) {
      std::string_view name = support::trim_unicode_space(piece);
      name = trim_char(name, '"');
      name = trim_char(name, '\'');
      // The check sees the name as written; only the stored form is lower-cased.
      if (is_public_server_name(name)) names.insert(support::to_lower_unicode(name));
    }
  }
  return {names.begin(), names.end()};
}

}  // namespace moxtrellan::collector::nginx
