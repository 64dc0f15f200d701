#pragma once
#include <string>
#include <string_view>

namespace moxtrellan::support {

// A URL as it may go into a log line: the password of its user information, when it has
// one, written as "***" ("https://user:***@host/path"). Everything else stays as given,
// also in a text that is no valid URL. Requests use the URL itself, never this form.
std::string url_for_log(std::string_view url);

}  // namespace moxtrellan::support
