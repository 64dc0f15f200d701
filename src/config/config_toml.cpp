#include "config/config_toml.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config/toml_strings.hpp"
#include "support/record_reader.hpp"
#include "support/text.hpp"
#include "support/url_text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::config_toml {

// ---------------------------------------------------------------- source text

SourceText::SourceText(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts_.push_back(i + 1);
  }
}

std::size_t SourceText::line_start(std::size_t line) const {
  if (line == 0) return 0;
  if (line > starts_.size()) return text_.size();
  return starts_[line - 1];
}

std::string_view SourceText::line(std::size_t line) const {
  if (line == 0 || line > starts_.size()) return {};
  const std::size_t begin = starts_[line - 1];
  std::size_t end = line < starts_.size() ? starts_[line] - 1 : text_.size();
  if (end > begin && text_[end - 1] == '\r') --end;
  return text_.substr(begin, end - begin);
}

std::size_t SourceText::offset(std::size_t line, std::size_t column) const {
  const std::size_t before = column > 1 ? column - 1 : 0;
  return line_start(line) + support::first_chars(this->line(line), before).size();
}

// ---------------------------------------------------------------- structure scan

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Blanks as the scan skips them: space, tab and a carriage return.
std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r')) ++i;
  return i;
}

// The longest secret key name is "api_token"; written in a quoted key with every
// character as a "\UXXXXXXXX" escape it takes this many bytes between the quotes.
constexpr std::size_t kLongestWrittenSecretName = 9 * 10;

struct KeyRead {
  std::size_t end = 0;    // where reading stopped; after a key, past the blanks after it
  std::size_t parts = 0;  // 0 when there is no key here
  bool secret = false;    // the last part names a secret key
};

// The key (bare, quoted or dotted, with blanks around its parts) that starts at t[i]. Its
// quoted parts are read as far as `reach` lets a string run (a "\"\"\"" opens a multi-line
// string, which is no key, but the parser reads it so), and handed to `on_string`.
template <typename OnString>
KeyRead read_key(std::string_view t, std::size_t i, Reach reach, OnString&& on_string) {
  KeyRead out;
  while (true) {
    i = skip_blanks(t, i);
    const std::size_t begin = i;
    if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
      const TomlString string = read_string(t, i, reach);
      on_string(string);
      if (!string.closed || string.multi_line) return {string.after, 0, false};
      out.secret = support::is_secret_key(string.text);
      i = string.after;
    } else {
      while (i < t.size() && is_bare_key_char(t[i])) ++i;
      if (i == begin) return {i, 0, false};
      out.secret = support::is_secret_key(t.substr(begin, i - begin));
    }
    ++out.parts;
    i = skip_blanks(t, i);
    if (i == t.size() || t[i] != '.') {
      out.end = i;
      return out;
    }
    ++i;
  }
}

// A key read from a line alone.
KeyRead read_key(std::string_view line, std::size_t i) {
  return read_key(line, i, Reach::Line, [](const TomlString&) {});
}

// A small recursive reader of the TOML structure. Its recursion is bounded by the depth
// limit; a line it cannot follow (a syntax error, left to the parser to report) is
// skipped, and reading goes on with the next line.
class Scanner {
 public:
  Scanner(std::string_view text, std::size_t max_depth) : t_(text), max_depth_(max_depth) {}

  ScanResult run() {
    while (i_ < t_.size() && !out_.too_deep_at) {
      skip_blanks();
      if (i_ >= t_.size()) break;
      const char c = t_[i_];
      if (c == '\n') {
        newline();
        continue;
      }
      if (c == '#') {
        skip_to_eol();
        continue;
      }
      if (c == '[') {
        header();
      } else {
        key_value(table_depth_);
      }
      confused_ = false;
      rest_of_line();
    }
    return std::move(out_);
  }

 private:
  char at(std::size_t k) const { return k < t_.size() ? t_[k] : '\0'; }
  bool done() const { return i_ >= t_.size() || confused_ || out_.too_deep_at.has_value(); }

  void newline() {
    ++i_;
    ++line_;
    line_start_ = i_;
  }
  void skip_blanks() { i_ = config_toml::skip_blanks(t_, i_); }
  // Blanks, line breaks and comments, as between the elements of an array.
  void skip_space() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        newline();
      } else if (c == '#') {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
  }
  void skip_to_eol() {
    while (i_ < t_.size() && t_[i_] != '\n') ++i_;
  }
  // Moves on to byte `k`, counting the lines passed.
  void move_to(std::size_t k) {
    for (; i_ < k; ++i_) {
      if (t_[i_] == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      }
    }
  }
  // The rest of a line after a statement, or after where reading could not follow it: what is
  // not a comment there is left to the parser to refuse, but its strings are read all the
  // same, since the report may quote them.
  void rest_of_line() {
    while (i_ < t_.size() && t_[i_] != '\n') {
      const char c = t_[i_];
      if (c == '#') {
        skip_to_eol();
        return;
      }
      if (c == '"' || c == '\'') {
        string();
      } else {
        ++i_;
      }
    }
  }

  // The position of byte `k` of the current line.
  Position position(std::size_t k) const {
    const std::size_t end = std::min(k, t_.size());
    const std::size_t before = end > line_start_ ? support::char_count(t_.substr(line_start_, end - line_start_)) : 0;
    return {line_, before + 1};
  }

  // `at` is the byte where the offending key or value starts, on the current line.
  bool deeper_than_allowed(std::size_t depth, std::size_t at) {
    if (depth <= max_depth_) return false;
    out_.too_deep_at = position(at);
    out_.too_deep_message = fmt::format("nesting deeper than {} levels", max_depth_);
    return true;
  }

  // A dotted key; returns its number of parts, or 0 when there is no key here.
  std::size_t key(bool& secret) {
    const KeyRead read = read_key(t_, i_, Reach::Document, [this](const TomlString& s) { record(s); });
    move_to(read.end);
    secret = read.secret;
    return read.parts;
  }

  void header() {
    const std::size_t where = i_;
    const bool array = at(i_ + 1) == '[';
    i_ += array ? 2 : 1;
    bool secret = false;
    const std::size_t parts = key(secret);
    if (parts == 0) return;
    table_depth_ = parts + (array ? 1 : 0);
    deeper_than_allowed(table_depth_, where);
  }

  // `key = value` whose key starts at `base` levels below the document.
  void key_value(std::size_t base) {
    skip_blanks();
    const std::size_t where = i_;
    bool secret = false;
    const std::size_t parts = key(secret);
    if (parts == 0) {
      confused_ = true;
      return;
    }
    if (deeper_than_allowed(base + parts, where)) return;
    skip_blanks();
    if (at(i_) != '=') {
      if (secret) secret_to_eol(i_);
      confused_ = true;
      return;
    }
    ++i_;
    skip_blanks();
    const std::size_t begin = i_;
    value(base + parts);
    if (secret) secret_to_eol(begin);
  }

  // Hides from `begin` to the end of the line where reading stopped, which is a later line
  // than begin's for a multi-line value. The span never runs past the text.
  void secret_to_eol(std::size_t begin) {
    begin = std::min(begin, t_.size());
    std::size_t end = std::min(std::max(begin, i_), t_.size());
    while (end < t_.size() && t_[end] != '\n') ++end;
    if (end > begin && t_[end - 1] == '\r') --end;
    out_.always_hidden.push_back({begin, std::max(begin, end)});
  }

  void value(std::size_t depth) {
    if (deeper_than_allowed(depth, i_)) return;
    const char c = at(i_);
    if (c == '"' || c == '\'') {
      string();
    } else if (c == '[') {
      array(depth);
    } else if (c == '{') {
      inline_table(depth);
    } else {
      while (i_ < t_.size()) {
        const char d = t_[i_];
        if (d == ',' || d == ']' || d == '}' || d == '#' || d == '\n') break;
        ++i_;
      }
    }
  }

  void string() {
    const TomlString s = read_string(t_, i_, Reach::Document);
    record(s);
    move_to(s.after);
  }

  // What a report must hide of a string, on every line it covers.
  void record(const TomlString& s) {
    if (const auto part = hidden_part(s)) out_.always_hidden.push_back(*part);
    // A multi-line string never closed: the parser takes all the rest of the text for it.
    if (s.multi_line && !s.closed) out_.always_hidden.push_back({s.open, t_.size()});
  }

  void array(std::size_t depth) {
    ++i_;
    while (!done()) {
      skip_space();
      const char c = at(i_);
      if (c == ']') {
        ++i_;
        return;
      }
      if (c == '\0' && i_ >= t_.size()) return;
      if (c == ',') {
        ++i_;
        continue;
      }
      if (c == '}') {
        confused_ = true;
        return;
      }
      value(depth + 1);
    }
  }

  void inline_table(std::size_t depth) {
    ++i_;
    while (!done()) {
      skip_space();
      const char c = at(i_);
      if (c == '}') {
        ++i_;
        return;
      }
      if (c == ',') {
        ++i_;
        continue;
      }
      key_value(depth);
    }
  }

  std::string_view t_;
  std::size_t max_depth_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t table_depth_ = 0;
  bool confused_ = false;
  ScanResult out_;
};

}  // namespace

ScanResult scan_document(std::string_view text, std::size_t max_depth) {
  return Scanner(text, max_depth).run();
}

// ---------------------------------------------------------------- what a quoted line hides

namespace {

// Where the value of the first secret key assigned on the line starts (rule 1 of
// hidden_on_line), in bytes of the line; nothing when no secret key is assigned or nothing
// follows its "=".
std::optional<std::size_t> secret_value_start(std::string_view line) {
  for (std::size_t begin = 0; begin < line.size(); ++begin) {
    const char c = line[begin];
    std::size_t end = begin;  // past the key part
    bool secret = false;
    if (c == '"' || c == '\'') {
      // Read no further than a secret key name can be written: every quote of the line
      // is tried, and the line may be long.
      const TomlString key = read_string(line.substr(0, begin + 2 + kLongestWrittenSecretName), begin, Reach::Line);
      if (!key.closed || key.multi_line) continue;
      secret = support::is_secret_key(key.text);
      end = key.after;
    } else if (is_bare_key_char(c) && (begin == 0 || !is_bare_key_char(line[begin - 1]))) {
      while (end < line.size() && is_bare_key_char(line[end])) ++end;
      secret = support::is_secret_key(line.substr(begin, end - begin));
      // A closing quote whose opening one is missing, as in `x"api_key" =` read from the name.
      if (end < line.size() && (line[end] == '"' || line[end] == '\'')) ++end;
    }
    if (!secret) continue;
    std::size_t i = skip_blanks(line, end);
    if (i == line.size() || line[i] != '=') continue;
    i = skip_blanks(line, i + 1);
    if (i < line.size()) return i;
  }
  return std::nullopt;
}

// On a line that does not read as an assignment (rule 2 of hidden_on_line): the text from
// where the line stops reading as a blank line, a comment or a table header (with a
// comment after it) to its end. Nothing on an assignment's line, or when the whole line
// reads so. In bytes of the line.
std::optional<Span> unassigned_text(std::string_view line) {
  std::size_t i = skip_blanks(line, 0);
  if (i == line.size() || line[i] == '#') return std::nullopt;
  if (line[i] == '[') {
    const bool array = line.substr(i).starts_with("[[");
    i += array ? 2 : 1;
    const KeyRead key = read_key(line, i);
    const std::string_view close = array ? "]]" : "]";
    if (key.parts > 0) {
      i = key.end;
      if (line.substr(i).starts_with(close)) {
        i = skip_blanks(line, i + close.size());
        if (i == line.size() || line[i] == '#') return std::nullopt;
      }
    }
  } else {
    const KeyRead key = read_key(line, i);
    if (key.parts > 0 && key.end < line.size() && line[key.end] == '=') return std::nullopt;
  }
  if (i == line.size()) return std::nullopt;
  return Span{i, line.size()};
}

// What the strings of the line, read alone, hide (the second half of rule 4 of
// hidden_on_line), in bytes of the line: each string judged by what it says (hidden_part),
// and a URL outside them with a backslash in it, from after its scheme and slashes to its end.
std::vector<Span> strings_read_alone(std::string_view line) {
  const auto strings = strings_on_line(line);
  std::vector<Span> parts;
  for (const auto& string : strings) {
    if (const auto part = hidden_part(string)) parts.push_back(*part);
  }
  auto string = strings.begin();
  for (const auto& url : support::urls_in(line)) {
    while (string != strings.end() && string->after <= url.begin) ++string;
    const bool in_string = string != strings.end() && string->open < url.begin;
    if (!in_string && line.substr(url.begin, url.end - url.begin).find('\\') != std::string_view::npos) {
      parts.push_back({url.after_scheme, url.end});
    }
  }
  return parts;
}

}  // namespace

std::vector<Span> hidden_by_the_line(const SourceText& source, std::size_t line) {
  const std::size_t line_begin = source.line_start(line);
  const std::string_view text = source.line(line);
  std::vector<Span> hidden;
  const auto add = [&](Span part) { hidden.push_back({line_begin + part.begin, line_begin + part.end}); };
  if (const auto value = secret_value_start(text)) add({*value, text.size()});
  if (const auto rest = unassigned_text(text)) add(*rest);
  for (const auto& password : support::hidden_parts_of_urls(text)) add({password.begin, password.end});
  for (const auto& part : strings_read_alone(text)) add(part);
  return hidden;
}

std::vector<Span> hidden_on_line(const SourceText& source, std::size_t line, const std::vector<Span>& always_hidden) {
  std::vector<Span> hidden = hidden_by_the_line(source, line);
  const std::size_t begin = source.line_start(line);
  const std::size_t end = begin + source.line(line).size();
  for (const auto& span : always_hidden) {
    if (span.begin <= end && span.end >= begin) hidden.push_back(span);
  }
  return hidden;
}

// ---------------------------------------------------------------- TOML to JSON

namespace {

std::string date_text(const toml::date& d) {
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string time_text(const toml::time& t) {
  std::string out = fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
  if (t.nanosecond != 0) {
    std::string fraction = fmt::format("{:09}", t.nanosecond);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out;
}

// The offset as written: "Z" stays "Z", every numeric offset (+00:00 included) stays numeric.
std::string offset_text(const toml::time_offset& offset, const toml::node& node, const SourceText& source) {
  const auto& end = node.source().end;
  const std::size_t stop = source.offset(end.line, end.column);
  if (stop > 0 && stop <= source.text().size()) {
    const char last = source.text()[stop - 1];
    if (last == 'Z' || last == 'z') return "Z";
  }
  const int minutes = offset.minutes;
  const char sign = minutes < 0 ? '-' : '+';
  const int magnitude = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}{:02}:{:02}", sign, magnitude / 60, magnitude % 60);
}

nlohmann::json datetime(std::string text) {
  return nlohmann::json{{"$__toml_private_datetime", std::move(text)}};
}

}  // namespace

nlohmann::json to_json(const toml::node& node, const SourceText& source) {
  switch (node.type()) {
    case toml::node_type::table: {
      auto out = nlohmann::json::object();
      for (const auto& [key, value] : *node.as_table()) out[std::string(key.str())] = to_json(value, source);
      return out;
    }
    case toml::node_type::array: {
      auto out = nlohmann::json::array();
      for (const auto& value : *node.as_array()) out.push_back(to_json(value, source));
      return out;
    }
    case toml::node_type::string:
      return node.as_string()->get();
    case toml::node_type::integer:
      return node.as_integer()->get();
    case toml::node_type::floating_point:
      return node.as_floating_point()->get();
    case toml::node_type::boolean:
      return node.as_boolean()->get();
    case toml::node_type::date:
      return datetime(date_text(node.as_date()->get()));
    case toml::node_type::time:
      return datetime(time_text(node.as_time()->get()));
    case toml::node_type::date_time: {
      const auto& dt = node.as_date_time()->get();
      std::string text = date_text(dt.date) + "T" + time_text(dt.time);
      if (dt.offset) text += offset_text(*dt.offset, node, source);
      return datetime(std::move(text));
    }
    case toml::node_type::none:
      break;
  }
  return nullptr;
}

const toml::node* find_node(const toml::node& root, const std::vector<std::string>& path) {
  const toml::node* node = &root;
  for (const auto& key : path) {
    if (const auto* table = node->as_table()) {
      node = table->get(key);
    } else if (const auto* array = node->as_array()) {
      const auto index = support::parse_u64(key);
      if (!index) return nullptr;
      node = array->get(*index);
    } else {
      return nullptr;
    }
    if (node == nullptr) return nullptr;
  }
  return node;
}

}  // namespace moxtrellan::config_toml
