#include "support/url_text.hpp"

#include <algorithm>
#include <cctype>

namespace moxtrellan::support {

namespace {

// Where the authority starts: after "scheme://" when the text begins with one, else at 0.
std::size_t authority_start(std::string_view url) {
  const auto end = url.find("://");
  if (end == std::string_view::npos || end == 0) return 0;
  const auto scheme = url.substr(0, end);
  const bool valid = std::isalpha(static_cast<unsigned char>(scheme.front())) != 0 &&
                     std::all_of(scheme.begin(), scheme.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
                     });
  return valid ? end + 3 : 0;
}

}  // namespace

std::string url_for_log(std::string_view url) {
  // The authority runs from after "scheme://" (or from the start, without one) to the
  // first "/", "?" or "#"; its user information ends at its last "@" and its password
  // starts after the first ":" of the user information.
  const std::size_t start = authority_start(url);
  const auto end = url.find_first_of("/?#", start);
  const auto authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

}  // namespace moxtrellan::support
