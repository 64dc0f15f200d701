/*
 * Builds random TOML-like documents from the fuzzer's bytes and finds URL passwords in a text.
 * write_url_document writes one to three statements. Each plants a string holding a URL with a
 * password, in one of the four TOML string kinds, with escapes, line-ending backslashes, unknown
 * escapes or a missing closing quote mixed in. It records each string's opening-quote offset in
 * strings, the offset decode_toml_string takes. url_passwords scans a text for URLs that libcurl
 * parses and returns where each password is written.
 */
#include "kit/url_documents.hpp"

#include <cctype>
#include <cstdio>

#include "support/curl_url.hpp"

namespace moxtrellan::fuzz {

namespace {

enum class Kind { Basic, Literal, MultiBasic, MultiLiteral };

struct Writer {
  FuzzedDataProvider& input;
  std::string newline;

  // A number below `count` (0 when count is 0 or 1, and once the input is used up).
  std::size_t below(std::size_t count) {
    return count <= 1 ? 0 : input.ConsumeIntegralInRange<std::size_t>(0, count - 1);
  }
  bool flag() { return input.ConsumeBool(); }
  // True one time in `n`, about.
  bool one_in(std::size_t n) { return n > 0 && below(n) == n - 1; }
  template <typename T, std::size_t N>
  T pick(const T (&items)[N]) {
    return input.PickValueInArray(items);
  }

  std::string password() {
    static constexpr std::string_view kOther = "=-.~!$_";
    std::string out;
    // Passwords run from 3 to 12 characters.
    const std::size_t length = 3 + below(10);
    for (std::size_t i = 0; i < length; ++i) {
      out += one_in(5) ? kOther[below(kOther.size())] : kPasswordLetters[below(kPasswordLetters.size())];
    }
    return out;
  }

  // What the string says: a URL with a password, maybe with text around it.
  std::string content() {
    static const char* const kSchemes[] = {"http", "https", "HTTP", "ftp", "ws", "postgres"};
    static const char* const kUsers[] = {"monitor", "u", ""};
    static const char* const kHosts[] = {"127.0.0.1:9", "h.example", "[::1]:80"};
    static const char* const kPaths[] = {"/x", "/api/v1/metrics", "", "/a?b=c#d"};
    static const char* const kAround[] = {"", "", "see ", " ", "\"x\" "};
    std::string url = std::string(pick(kSchemes)) + ":/" + (one_in(4) ? "" : "/") + pick(kUsers) + ":" +
                      password() + "@" + pick(kHosts) + pick(kPaths);
    return pick(kAround) + url + (one_in(4) ? " # note" : "");
  }

  std::string escaped(char c) {
    char buffer[16];
    const auto code = static_cast<unsigned char>(c);
    switch (below(3)) {
      case 0: std::snprintf(buffer, sizeof buffer, "\\u%04X", code); break;
      case 1: std::snprintf(buffer, sizeof buffer, "\\u%04x", code); break;
      default: std::snprintf(buffer, sizeof buffer, "\\U%08X", code); break;
    }
    return buffer;
  }

  // The string as a document writes it.
  std::string string(std::string_view text, bool one_line) {
    Kind kind = static_cast<Kind>(below(4));
    // Keys and table headers ask for one line, so a multi-line kind falls back to its one-line
    // form.
    if (one_line && kind == Kind::MultiBasic) kind = Kind::Basic;
    if (one_line && kind == Kind::MultiLiteral) kind = Kind::Literal;
    const bool literal = kind == Kind::Literal || kind == Kind::MultiLiteral;
    // A literal string cannot hold an apostrophe, so such text goes out as a one-line basic
    // string.
    if (literal && text.find('\'') != std::string_view::npos) kind = Kind::Basic;
    const bool multi = kind == Kind::MultiBasic || kind == Kind::MultiLiteral;
    const std::string quotes(multi ? 3 : 1, kind == Kind::Basic || kind == Kind::MultiBasic ? '"' : '\'');
    const bool basic = quotes[0] == '"';
    std::string out = quotes;
    if (multi && one_in(3)) out += newline;
    // below may return text.size(), which the loop never reaches, so in that case no break gets
    // written.
    const std::size_t broken_at = one_in(6) ? below(text.size() + 1) : std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The break is an unknown escape in a basic string, which decode_toml_string drops, or a
      // line break in a literal string, which ends a one-line literal there.
      if (i == broken_at) out += basic ? "\\q" : newline;
      // A line-ending backslash with optional indent, which a reader drops together with the line
      // break and the blanks.
      if (basic && multi && one_in(6)) out += "\\" + newline + (flag() ? "    " : "");
      const char c = text[i];
      // Quotes and backslashes are always escaped and other characters one time in four; a quote
      // may come out as a backslash and quote instead of a code-point escape.
      if (basic && (c == '"' || c == '\\' || one_in(4))) {
        out += c == '"' && flag() ? "\\\"" : escaped(c);
      } else {
        out += c;
      }
    }
    if (!one_in(8)) out += quotes;  // else nothing closes it
    return out;
  }
};

}  // namespace

UrlDocument write_url_document(FuzzedDataProvider& input) {
  Writer w{input, "\n"};
  if (w.one_in(3)) w.newline = "\r\n";
  UrlDocument doc;
  const auto line = [&](const std::string& text) { doc.text += text + w.newline; };
  // Puts a string into the text being built: its opening quote is where it starts.
  const auto planted = [&](const std::string& before, bool one_line) {
    const std::string text = w.content();
    // This is where the opening quote lands once the returned text is appended at the current end
    // of doc.text; every caller hands it straight to line with nothing written in between.
    doc.strings.push_back(doc.text.size() + before.size());
    return before + w.string(text, one_line);
  };
  // Three times in four the document starts with an api_key line.
  if (!w.one_in(4)) line("api_key = \"k\"");
  const std::size_t statements = 1 + w.below(3);
  for (std::size_t n = 0; n < statements; ++n) {
    const std::string junk = w.one_in(3) ? " junk" : "";
    switch (w.below(8)) {
      case 0: line(planted("backend_url = ", false) + junk); break;
      case 1: line(planted("interval_seconds = ", false) + junk); break;
      case 2: line(planted("x = [1, ", false) + ", 2]" + junk); break;
      case 3: line(planted("collectors.nginx.settings = { status_url = ", false) + " }" + junk); break;
      // The string is the key; when flag() is false it may be multi-line, which TOML does not
      // allow as a key.
      case 4: line(planted("", w.flag()) + " = 1" + junk); break;
      case 5: line(planted("[", true) + "]" + junk); break;
      case 6: {
        // The same key text is written on two lines, so the document defines it twice; before is
        // empty, so each line starts with the key's opening quote, and the second offset is
        // recorded at the text's end.
        const std::string key = planted("", true);
        line(key + " = 1");
        doc.strings.push_back(doc.text.size());
        line(key + " = 2" + junk);
        break;
      }
      default:
        line("[collectors.nginx.settings]");
        line(planted("status_url = ", false) + junk);
        break;
    }
  }
  if (w.flag()) line("logging = [\"info\", 5]");
  return doc;
}

std::vector<TextRange> url_passwords(std::string_view text) {
  const auto scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  };
  std::vector<TextRange> found;
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (std::isalpha(static_cast<unsigned char>(text[start])) == 0) continue;
    // Only the first letter of a run of scheme characters starts a candidate, so http is tried
    // from h and never from t.
    if (start > 0 && scheme_char(text[start - 1])) continue;
    const std::size_t cut = text.find_first_of(" \t\r\n\"'<>`", start);
    // Each start tries the rest of the text and the text up to the first blank, quote or angle
    // bracket; npos or an empty candidate is skipped.
    for (const std::size_t end : {text.size(), cut}) {
      if (end == std::string_view::npos || end <= start) continue;
      const std::string_view candidate = text.substr(start, end - start);
      const auto url = support::CurlUrl::parse(candidate);
      const auto password = url ? url->part(CURLUPART_PASSWORD) : std::nullopt;
      if (!password || password->empty()) continue;
      // The password must appear as written between a colon and an at sign; when the written text
      // does not hold it, no range is given.
      const auto at = candidate.find(":" + *password + "@");
      if (at == std::string_view::npos) continue;
      found.push_back({start + at + 1, start + at + 1 + password->size()});
    }
  }
  return found;
}

}  // namespace moxtrellan::fuzz
