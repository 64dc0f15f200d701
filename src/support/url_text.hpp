#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxtrellan::support {

// The part of a URL that may not be shown, in bytes of the text: the password that curl's URL
// parser reads from it (as the requests do), where the text writes it as "user:password@".
// A URL that curl refuses, or whose password cannot be found in the text where curl read it,
// loses everything from after "scheme:/" (a scheme curl supports, any number of slashes; else
// from the start) up to its last "@". So does a URL in which curl finds no password but a
// person would: one whose first part (after the scheme and its slashes, up to the first "/",
// "?" or "#") holds a ":" and that has an "@" after it ("http://user:2024/PW@host", which curl
// reads as host "user" and port 2024). Nothing when all of it may be shown: no password,
// or no "@" at all.
struct HiddenPart {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::optional<HiddenPart> url_hidden_part(std::string_view url);

// The hidden parts (url_hidden_part) of every URL that a text holds, in order, in bytes of
// the text. A URL starts at a scheme (a letter, then letters, digits, "+", "-" or ".")
// followed by ":/", and runs to the next quote ('"', "'", "`"), angle bracket or the end of
// the text: blanks and controls do not end it, since a password may hold them.
std::vector<HiddenPart> hidden_parts_of_urls(std::string_view text);

// The text with the hidden part of every URL in it written as "***" (not escaped).
std::string hide_url_passwords(std::string_view text);

// A URL as it may go into a log line: the text as given, its hidden part (url_hidden_part)
// written as "***" ("https://user:***@host/path", "http://***@host/path"), and escaped as
// every outside text in a log line is (support::log_text). Requests use the URL itself,
// never this form.
std::string url_for_log(std::string_view url);

}  // namespace moxtrellan::support
