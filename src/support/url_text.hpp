#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxtrellan::support {

// The part of a URL that may not be shown, in bytes of the text: the password that curl's URL
// parser reads from it (as the requests do), where the text writes it as "user:password@".
// Everything from after "scheme:/" (a scheme curl supports, any number of slashes; else from
// the start) up to the URL's last "@" goes instead where the user information cannot be told
// apart from the rest:
// - curl refuses the URL, or its password cannot be found in the text where curl read it;
// - curl finds user information, and another "@" follows it ("http://user:pa@ss/PW@host",
//   read as password "pa" and host "ss");
// - curl finds none, but a person would: the URL's first part (after the scheme and its
//   slashes, up to the first "/", "?" or "#") holds a ":" after what could be a user name,
//   and an "@" follows ("http://user:2024/PW@host", read as host "user" and port 2024). A
//   bracketed IPv6 literal, "localhost" or a name with a dot before the ":" is a host:
//   "http://127.0.0.1:8080/a@b" is shown as it is.
// Nothing when all of it may be shown: no password, or no "@" at all.
struct HiddenPart {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::optional<HiddenPart> url_hidden_part(std::string_view url);

// Where a URL stands in a text, in bytes of the text: its start, the end of "scheme:/" and
// its slashes (its start, for a scheme curl does not support) and its end.
struct UrlPlace {
  std::size_t begin = 0;
  std::size_t after_scheme = 0;
  std::size_t end = 0;
};

// Every URL that a text holds, in order. A URL starts at a scheme (a letter, then letters,
// digits, "+", "-" or ".") followed by ":/", and runs to the next quote ('"', "'", "`"),
// angle bracket or the end of the text: blanks and controls do not end it, since a password
// may hold them. The next URL starts after its end.
std::vector<UrlPlace> urls_in(std::string_view text);

// The hidden parts of every URL that a text holds (urls_in), in order, in bytes of the text.
// A password or a user name may hold a quote or a bracket, so one rule decides where the URL
// was cut:
// - an "@" follows the URL anywhere later in the text: everything from after its scheme and
//   slashes (from its start, for a scheme curl does not support) to the text's last "@"
//   goes, whatever the URL holds. A text that holds no secret is hidden that far as well
//   ("'http://host/x' # ops@example.com" shows as "'http://***@example.com");
// - none follows: the URL hides what url_hidden_part hides.
std::vector<HiddenPart> hidden_parts_of_urls(std::string_view text);

// The text with the hidden part of every URL in it written as "***" (not escaped).
std::string hide_url_passwords(std::string_view text);

// A URL as it may go into a log line: the text as given, its hidden part (url_hidden_part)
// written as "***" ("https://user:***@host/path", "http://***@host/path"), and escaped as
// every outside text in a log line is (support::log_text). Requests use the URL itself,
// never this form.
std::string url_for_log(std::string_view url);

}  // namespace moxtrellan::support
