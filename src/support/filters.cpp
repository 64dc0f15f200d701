/*
 * Implements the wildcard matching for interface and mount filters; matches_any_pattern tries each
 * pattern until one matches.
 */
#include "support/filters.hpp"

#include <algorithm>

namespace moxtrellan {

bool matches_pattern(std::string_view text, std::string_view pattern) {
  const auto first_star = pattern.find('*');
  if (first_star == std::string_view::npos) return text == pattern;

  const auto last_star = pattern.rfind('*');
  if (first_star == last_star) {
    const auto prefix = pattern.substr(0, first_star);
    const auto suffix = pattern.substr(first_star + 1);
    // Prefix and suffix are tested separately, so "eth*h" matches "eth": it starts with "eth" and
    // ends with "h".
    return text.starts_with(prefix) && text.ends_with(suffix);
  }

  std::string_view rest = text;
  std::string_view pieces = pattern;
  while (true) {
    const auto star = pieces.find('*');
    const auto piece = pieces.substr(0, star);
    if (!piece.empty()) {
      // Each piece is searched for after the end of the previous match, leftmost first, so "a*b*c"
      // matches "xaybzc" and also "abcx", since the last piece need not end the text.
      const auto at = rest.find(piece);
      if (at == std::string_view::npos) return false;
      rest.remove_prefix(at + piece.size());
    }
    if (star == std::string_view::npos) return true;
    pieces.remove_prefix(star + 1);
  }
}

bool matches_any_pattern(std::string_view text, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [text](const std::string& pattern) { return matches_pattern(text, pattern); });
}

}  // namespace moxtrellan
