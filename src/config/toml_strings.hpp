#pragma once
// TOML strings as a document writes them: where each one stands, what it says (escapes
// decoded, continued lines joined) as far as it can be read, and what of it an error report
// may not show.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxtrellan::config_toml {

// A byte range of a text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

inline constexpr std::size_t kNowhere = std::string_view::npos;

// One string, in bytes of the text it was read from.
struct TomlString {
  std::size_t open = 0;   // its opening quotes
  std::size_t end = 0;    // its closing quotes; where reading stopped when nothing closes it
  std::size_t after = 0;  // past its closing quotes; `end` when nothing closes it
  bool multi_line = false;
  bool closed = false;
  // What it says, as far as it could be read.
  std::string text;
  // Where the runs of `text` are written: each run starts at a byte of the text, and its
  // bytes stand one for one from `at` on, or, for an escape, all at its backslash.
  struct Run {
    std::size_t text = 0;
    std::size_t at = 0;
    bool escape = false;
  };
  std::vector<Run> runs;
  std::size_t first_escape = kNowhere;  // its first backslash (a basic string's)
  // The first character that TOML refuses there (an unknown or malformed escape, a control
  // character, a byte that is no UTF-8, a line-ending backslash with text after it); kNowhere
  // when there is none.
  // Reading goes on past it, a backslash taking the character after it, to find the end.
  std::size_t first_unread = kNowhere;

  // Where the character that gave byte `index` of the text is written.
  std::size_t written_at(std::size_t index) const;
};

// How far a string is read: as the document runs on (a multi-line string over its lines, to
// the end of the text when nothing closes it), or only to the end of the line it opens on.
enum class Reach { Document, Line };

// Reads the string whose opening quote (a '"' for a basic string, a '\'' for a literal one;
// three of them for a multi-line string) is t[open], as the TOML parser reads it. A
// one-line string ends at its line's end, unclosed.
TomlString read_string(std::string_view t, std::size_t open, Reach reach);

// The strings of a line, in order, read from its start as if nothing came before it:
// outside a string a quote opens one and a "#" starts a comment, which holds none.
std::vector<TomlString> strings_on_line(std::string_view line);

// What an error report may not show of a string, in bytes of the text it was read from: where
// its text holds a URL (support::urls_in), all from after the first URL's scheme and slashes
// to the string's end (from the string's first escape, when that comes before, as in a scheme
// written with escapes); and where a character cannot be read, all from there to the end.
// Nothing when neither holds.
std::optional<Span> hidden_part(const TomlString& string);

// A text that quotes a key or a value (a parser's message quotes it as the document writes
// it, escapes and all), judged as a string that cannot be read past its first backslash: its
// hidden part (hidden_part) written as "***".
std::string hide_as_string(std::string_view text);

}  // namespace moxtrellan::config_toml
