#include "support/url_text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "support/curl_url.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::support {

namespace {

constexpr std::string_view kHidden = "***";

// The user information of a URL as curl read it, each part as the URL writes it (curl
// decodes nothing when asked with no flags). `user` and `password` are unset when the URL
// writes none; `password` is empty for "user:@host".
struct Login {
  std::string scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// Reads `url` as the HTTP client does; nothing when curl refuses it.
std::optional<Login> read_login(std::string_view url) {
  const auto parsed = CurlUrl::parse(url);
  if (!parsed) return std::nullopt;
  return Login{parsed->part(CURLUPART_SCHEME).value_or(""), parsed->part(CURLUPART_USER),
               parsed->part(CURLUPART_PASSWORD)};
}

// Where curl's password starts in `url`: right after "scheme:" and its slashes, the text
// must read "user:password@". Nothing when it does not (curl wrote a part otherwise than
// the text has it, or split off login options, as it does for mail schemes).
std::optional<std::size_t> password_start(std::string_view url, const Login& login) {
  const auto colon = login.scheme.size();
  if (!equals_ignore_case(url.substr(0, colon), login.scheme) || url.substr(colon, 1) != ":") return std::nullopt;
  const auto authority = std::min(url.find_first_not_of('/', colon + 1), url.size());
  const std::string user = login.user.value_or("");
  if (!url.substr(authority).starts_with(user + ":" + *login.password + "@")) return std::nullopt;
  return authority + user.size() + 1;
}

// The length of "scheme:/" (any number of slashes) at the start of `url`, for a scheme
// that curl supports; 0 otherwise. Without the slash, or with another name, the text may
// as well start with the user information ("user:password@host", "user:/password@host").
// The whole text when nothing follows the slashes.
std::size_t scheme_and_slashes(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 1) != "/") return 0;
  // Asked once: curl_version_info fills static storage of curl's on every call.
  static const char* const* const supported = curl_version_info(CURLVERSION_NOW)->protocols;
  for (const char* const* name = supported; name && *name; ++name) {
    if (equals_ignore_case(*name, url.substr(0, colon))) {
      return std::min(url.find_first_not_of('/', colon + 1), url.size());
    }
  }
  return 0;
}

// A URL whose user information cannot be told apart: a password may hold any character
// ("/", "?", "#", "@" included), so all from after the scheme up to the last "@" goes.
std::optional<HiddenPart> to_last_at(std::string_view url) {
  const auto at = url.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  // The scheme and its slashes hold no "@": they end at `at` at the latest.
  return HiddenPart{scheme_and_slashes(url), at};
}

// Whether the text before the ":" of a URL's first part could be a user name: it cannot
// when it reads as a host, a bracketed IPv6 literal ("[::1]:8080"), "localhost" or a name
// with a dot (an IPv4 address among them).
bool could_be_user(std::string_view name) {
  return !name.starts_with('[') && !equals_ignore_case(name, "localhost") && name.find('.') == std::string_view::npos;
}

// The text of a URL after "scheme:/" and its slashes, and its first part: up to the first
// "/", "?" or "#", where the user information would stand.
struct Rest {
  std::string_view all;
  std::string_view first;
};
Rest rest_of(std::string_view url) {
  const auto all = url.substr(scheme_and_slashes(url));
  return {all, all.substr(0, all.find_first_of("/?#"))};
}

// Whether a URL in which curl found no user information reads to a person as holding a
// login: a ":" in its first part after what could be a user name ("user:2023#PW@host",
// which curl reads as host "user" and port 2023), and an "@" after it.
bool reads_as_login(std::string_view url) {
  const auto [all, first] = rest_of(url);
  const auto colon = first.find(':');
  return colon != std::string_view::npos && could_be_user(first.substr(0, colon)) &&
         all.find('@', colon) != std::string_view::npos;
}

}  // namespace

std::optional<HiddenPart> url_hidden_part(std::string_view url) {
  const auto login = read_login(url);
  if (!login) return to_last_at(url);
  if (!login->user && !login->password) return reads_as_login(url) ? to_last_at(url) : std::nullopt;
  // The user information ends at the first "@"; another one after it may end a password
  // that curl cut short there ("user:pa@ss/PW@host").
  const auto at = url.find('@');
  if (at != std::string_view::npos && url.find('@', at + 1) != std::string_view::npos) return to_last_at(url);
  if (!login->password || login->password->empty()) return std::nullopt;
  const auto start = password_start(url, *login);
  if (!start) return to_last_at(url);
  return HiddenPart{*start, *start + login->password->size()};
}

std::vector<UrlPlace> urls_in(std::string_view text) {
  const auto is_scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  };
  const auto ends_url = [](char c) { return c == '"' || c == '\'' || c == '`' || c == '<' || c == '>'; };
  std::vector<UrlPlace> urls;
  std::size_t from = 0;
  for (auto mark = text.find(":/"); mark != std::string_view::npos; mark = text.find(":/", mark + 1)) {
    if (mark < from) continue;  // inside the URL before
    std::size_t start = mark;
    while (start > from && is_scheme_char(text[start - 1])) --start;
    while (start < mark && std::isalpha(static_cast<unsigned char>(text[start])) == 0) ++start;
    if (start == mark) continue;
    std::size_t end = mark;
    while (end < text.size() && !ends_url(text[end])) ++end;
    urls.push_back({start, start + scheme_and_slashes(text.substr(start, end - start)), end});
    from = end;
  }
  return urls;
}

std::vector<HiddenPart> hidden_parts_of_urls(std::string_view text) {
  const auto last_at = text.rfind('@');
  std::vector<HiddenPart> parts;
  std::size_t from = 0;
  for (const auto& url : urls_in(text)) {
    if (url.begin < from) continue;  // hidden with the URL before
    if (last_at != std::string_view::npos && last_at > url.end) {
      // The character that ended the URL may be part of its user information, which an "@"
      // after it would end: all up to the text's last "@" goes.
      parts.push_back({url.after_scheme, last_at});
      from = last_at;
      continue;
    }
    if (const auto part = url_hidden_part(text.substr(url.begin, url.end - url.begin))) {
      parts.push_back({url.begin + part->begin, url.begin + part->end});
    }
  }
  return parts;
}

std::string hide_url_passwords(std::string_view text) {
  std::string shown;
  std::size_t at = 0;
  for (const auto& part : hidden_parts_of_urls(text)) {
    shown += text.substr(at, part.begin - at);
    shown += kHidden;
    at = part.end;
  }
  shown += text.substr(at);
  return shown;
}

std::string url_for_log(std::string_view url) {
  const auto hidden = url_hidden_part(url);
  if (!hidden) return log_text(url);
  std::string shown(url.substr(0, hidden->begin));
  shown += kHidden;
  shown += url.substr(hidden->end);
  return log_text(shown);
}

}  // namespace moxtrellan::support
