#pragma once
#include <string>
#include <string_view>

namespace moxtrellan::support {

// A URL as it may go into a log line: the text as given, with the password that curl's URL
// parser reads from it (as the requests do) written as "***" ("https://user:***@host/path",
// also "http:/user:***@host"). A URL that curl refuses, or whose password cannot be found
// in the text where curl read it, loses everything from after "scheme:/" (a scheme curl
// supports, any number of slashes; else from the start) up to its last "@"
// ("http://***@host/path"). A URL without a password, or without an "@" when refused,
// stays as given. Requests use the URL itself, never this form.
std::string url_for_log(std::string_view url);

}  // namespace moxtrellan::support
