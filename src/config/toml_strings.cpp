#include "config/toml_strings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "support/url_text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::config_toml {

namespace {

bool is_quote(char c) { return c == '"' || c == '\''; }

// Whether t[i] and the two characters after it are all `quote`.
bool three_quotes_at(std::string_view t, std::size_t i, char quote) {
  return i + 2 < t.size() && t[i] == quote && t[i + 1] == quote && t[i + 2] == quote;
}

// The length of the character at t[i]: a byte that starts no valid UTF-8 sequence, which the
// parser refuses, stands alone.
std::size_t char_length(std::string_view t, std::size_t i) {
  const auto c = support::char_at_start(t.substr(i));
  return c ? c->length : 1;
}

// White space as the parser sees it inside a string: besides space and tab, the other
// horizontal spaces of Unicode.
bool is_unicode_blank(char32_t c) {
  return c == 0xa0 || c == 0x1680 || c == 0x180e || (c >= 0x2000 && c <= 0x200b) || c == 0x202f ||
         c == 0x205f || c == 0x2060 || c == 0x3000 || c == 0xfeff;
}
bool is_blank(char32_t c) { return c == ' ' || c == '\t' || is_unicode_blank(c); }

// A control character that a string may not hold as it is (a tab it may).
bool is_control(char32_t c) { return c <= 0x08 || (c >= 0x0a && c <= 0x1f) || c == 0x7f; }

// The length of the line break at t[i]: 1 for "\n", 2 for "\r\n", 0 for anything else.
std::size_t line_break_at(std::string_view t, std::size_t i) {
  if (i < t.size() && t[i] == '\n') return 1;
  if (i + 1 < t.size() && t[i] == '\r' && t[i + 1] == '\n') return 2;
  return 0;
}

// The code point that `digits` hex digits write: none when they are fewer or not all hex, or
// when it is a surrogate or past U+10FFFF.
std::optional<char32_t> hex_code(std::string_view text, std::size_t digits) {
  std::uint32_t code = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, code, 16);
  if (text.size() < digits || error != std::errc() || stop != end) return std::nullopt;
  if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
  return static_cast<char32_t>(code);
}

// One string being read.
class StringReader {
 public:
  StringReader(std::string_view t, std::size_t open, Reach reach)
      : t_(t), quote_(t[open]), multi_line_(three_quotes_at(t, open, t[open])), reach_(reach) {
    s_.open = open;
    s_.multi_line = multi_line_;
    i_ = open + (multi_line_ ? 3 : 1);
  }

  TomlString run() {
    // A multi-line string's text starts after a line break right after its opening quotes.
    if (multi_line_) i_ += line_break_at(t_, i_);
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == quote_) {
        if (closing_quotes()) return std::move(s_);
        continue;
      }
      if (const std::size_t br = line_break_at(t_, i_); br > 0 || c == '\r') {
        if (!multi_line_ || reach_ == Reach::Line) break;
        if (br == 0) unread(i_);  // a carriage return without a line feed
        if (!skipping_) put("\n", i_);
        i_ += std::max<std::size_t>(br, 1);
        continue;
      }
      if (c == '\\' && quote_ == '"') {
        escape();
        continue;
      }
      const auto ch = support::char_at_start(t_.substr(i_));
      const std::size_t length = ch ? ch->length : 1;
      if (!ch || is_control(ch->code)) unread(i_);
      if (!skipping_ || !ch || !is_blank(ch->code)) {
        skipping_ = false;
        put(t_.substr(i_, length), i_);
      }
      i_ += length;
    }
    s_.end = s_.after = i_;
    return std::move(s_);
  }

 private:
  void put(std::string_view bytes, std::size_t at, bool escape = false) {
    const auto& runs = s_.runs;
    const bool goes_on = !escape && !runs.empty() && !runs.back().escape &&
                         runs.back().at + (s_.text.size() - runs.back().text) == at;
    if (!goes_on) s_.runs.push_back({s_.text.size(), at, escape});
    s_.text += bytes;
  }
  void unread(std::size_t at) {
    if (s_.first_unread == kNowhere) s_.first_unread = at;
  }

  // At a quote: true when it closes the string. In a multi-line string a run of three closes
  // it, and one or two more before them are its last characters (five at most are read).
  bool closing_quotes() {
    if (!multi_line_) {
      s_.end = i_;
      s_.after = i_ + 1;
      s_.closed = true;
      return true;
    }
    std::size_t run = 1;
    while (run < 5 && i_ + run < t_.size() && t_[i_ + run] == quote_) ++run;
    skipping_ = false;
    const std::size_t content = run >= 3 ? run - 3 : run;
    for (std::size_t k = 0; k < content; ++k) put(t_.substr(i_ + k, 1), i_ + k);
    if (run < 3) {
      i_ += run;
      return false;
    }
    s_.end = i_ + content;
    s_.after = i_ + run;
    s_.closed = true;
    return true;
  }

  // A backslash in a basic string, at t[i_].
  void escape() {
    const std::size_t at = i_;
    if (s_.first_escape == kNowhere) s_.first_escape = at;
    skipping_ = false;
    if (at + 1 >= t_.size()) {
      unread(at);
      i_ = t_.size();
      return;
    }
    const char e = t_[at + 1];
    // A line-ending backslash: blanks, a line break, then every blank and line break after it
    // are no part of the text.
    const auto next = support::char_at_start(t_.substr(at + 1));
    if (multi_line_ && ((next && is_blank(next->code)) || e == '\n' || e == '\r')) {
      std::size_t k = at + 1;
      while (k < t_.size() && (t_[k] == ' ' || t_[k] == '\t')) ++k;
      const std::size_t br = line_break_at(t_, k);
      if (br == 0) return take_refused(at);
      if (reach_ == Reach::Line) {
        i_ = k;  // the line ends here
        return;
      }
      i_ = k + br;
      skipping_ = true;
      return;
    }
    const char* simple = nullptr;
    switch (e) {
      case 'b': simple = "\b"; break;
      case 't': simple = "\t"; break;
      case 'n': simple = "\n"; break;
      case 'f': simple = "\f"; break;
      case 'r': simple = "\r"; break;
      case '"': simple = "\""; break;
      case '\\': simple = "\\"; break;
      default: break;
    }
    if (simple != nullptr) {
      put(simple, at, true);
      i_ = at + 2;
      return;
    }
    const std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : e == 'x' ? 2 : 0;
    const auto code = digits == 0 ? std::nullopt : hex_code(t_.substr(at + 2, digits), digits);
    // Refused ("\e" and "\x" are TOML 1.1's), but the text reads on as its writer meant it:
    // "\x" by its digits, "\e" as ESC, another escape as its letter, so that a key or a URL
    // spelled so is still judged by what it says.
    if (!code || e == 'x') unread(at);
    if (code) {
      std::string bytes;
      support::append_utf8(bytes, *code);
      put(bytes, at, true);
      i_ = at + 2 + digits;
      return;
    }
    if (digits == 0 && e > ' ' && e < 0x7f) put(e == 'e' ? std::string_view("\x1b") : t_.substr(at + 1, 1), at, true);
    take_refused(at);
  }

  // Past a refused escape: the backslash takes the character after it, unless that ends the
  // line.
  void take_refused(std::size_t at) {
    unread(at);
    i_ = at + 1;
    if (i_ < t_.size() && line_break_at(t_, i_) == 0 && t_[i_] != '\r') i_ += char_length(t_, i_);
  }

  std::string_view t_;
  char quote_;
  bool multi_line_;
  Reach reach_;
  std::size_t i_ = 0;
  bool skipping_ = false;  // after a line-ending backslash
  TomlString s_;
};

}  // namespace

std::size_t TomlString::written_at(std::size_t index) const {
  const auto run = std::upper_bound(runs.begin(), runs.end(), index,
                                    [](std::size_t i, const Run& r) { return i < r.text; });
  if (run == runs.begin()) return open;
  const Run& r = *std::prev(run);
  return r.escape ? r.at : r.at + (index - r.text);
}

TomlString read_string(std::string_view t, std::size_t open, Reach reach) {
  return StringReader(t, open, reach).run();
}

std::vector<TomlString> strings_on_line(std::string_view line) {
  std::vector<TomlString> strings;
  std::size_t i = 0;
  while (i < line.size() && line[i] != '#') {
    if (!is_quote(line[i])) {
      ++i;
      continue;
    }
    strings.push_back(read_string(line, i, Reach::Line));
    if (!strings.back().closed) break;
    i = strings.back().after;
  }
  return strings;
}

std::optional<Span> hidden_part(const TomlString& string) {
  std::size_t from = string.first_unread;
  if (string.text.find(":/") != std::string::npos) {
    const auto urls = support::urls_in(string.text);
    if (!urls.empty()) {
      const std::size_t after_scheme = urls.front().after_scheme;
      std::size_t at = after_scheme < string.text.size() ? string.written_at(after_scheme) : string.end;
      at = std::min(at, string.first_escape);
      from = std::min(from, at);
    }
  }
  if (from >= string.end) return std::nullopt;
  return Span{from, string.end};
}

std::string hide_as_string(std::string_view text) {
  TomlString string;
  string.text = text;
  string.runs.push_back({});
  string.end = string.after = text.size();
  // What an escape there stands for is not read: the quote may be cut or garbled, and the
  // escape may write a URL's scheme.
  string.first_unread = text.find('\\');
  const auto hidden = hidden_part(string);
  if (!hidden) return std::string(text);
  return std::string(text.substr(0, hidden->begin)) + "***" + std::string(text.substr(hidden->end));
}

}  // namespace moxtrellan::config_toml
