#pragma once
// TOML strings as a line shows them: where a string's text ends on its line, and which
// strings a line holds, read alone from its start.
#include <cstddef>
#include <string_view>
#include <vector>

namespace moxtrellan::config_toml {

// Where the text of a string ends on its line. `i` is where the text starts (after the
// opening quotes) and `quote` the string's quote: '"' for a basic string, whose backslash
// takes the next character (an escape), '\'' for a literal one. The end is the first
// closing quote (three of them for a multi-line string) that no escape takes, else the
// line break or the end of `t`, whichever comes first. An escape never takes a line break.
std::size_t string_end_on_line(std::string_view t, std::size_t i, char quote, bool multi_line);

// A string of a line, in bytes of the line.
struct LineString {
  std::size_t begin = 0;  // its text's start, after the opening quotes
  std::size_t end = 0;    // its closing quotes, or the end of the line
  bool closed = false;    // the line closes it
  // The last backslash of its text, for a basic string (every backslash there starts an
  // escape); npos when there is none.
  std::size_t last_escape = std::string_view::npos;
};

// The strings of a line, in order, read from its start as if nothing came before it:
// outside a string a quote opens one (three quotes a multi-line one) and a "#" starts a
// comment, which holds none.
std::vector<LineString> strings_on_line(std::string_view line);

}  // namespace moxtrellan::config_toml
