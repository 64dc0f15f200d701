#include "config/toml_strings.hpp"

namespace moxtrellan::config_toml {

namespace {

bool is_quote(char c) { return c == '"' || c == '\''; }

// Whether t[i] and the two characters after it are all `quote`.
bool three_quotes_at(std::string_view t, std::size_t i, char quote) {
  return i + 2 < t.size() && t[i] == quote && t[i + 1] == quote && t[i + 2] == quote;
}

}  // namespace

std::size_t string_end_on_line(std::string_view t, std::size_t i, char quote, bool multi_line) {
  while (i < t.size() && t[i] != '\n') {
    if (multi_line ? three_quotes_at(t, i, quote) : t[i] == quote) return i;
    const bool escape = quote == '"' && t[i] == '\\' && i + 1 < t.size() && t[i + 1] != '\n';
    i += escape ? 2 : 1;
  }
  return i;
}

std::vector<LineString> strings_on_line(std::string_view line) {
  std::vector<LineString> strings;
  std::size_t i = 0;
  while (i < line.size() && line[i] != '#') {
    const char quote = line[i];
    if (!is_quote(quote)) {
      ++i;
      continue;
    }
    const bool multi_line = three_quotes_at(line, i, quote);
    LineString string;
    string.begin = i + (multi_line ? 3 : 1);
    string.end = string_end_on_line(line, string.begin, quote, multi_line);
    string.closed = string.end < line.size() && line[string.end] == quote;
    if (quote == '"') {
      const auto backslash = line.substr(string.begin, string.end - string.begin).rfind('\\');
      if (backslash != std::string_view::npos) string.last_escape = string.begin + backslash;
    }
    strings.push_back(string);
    if (!string.closed) break;
    i = string.end + (multi_line ? 3 : 1);
    // One or two more quotes right after the closing three are the string's last characters.
    for (int extra = 0; multi_line && extra < 2 && i < line.size() && line[i] == quote; ++extra) ++i;
  }
  return strings;
}

}  // namespace moxtrellan::config_toml
