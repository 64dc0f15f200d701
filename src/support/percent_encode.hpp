#pragma once
#include <string>
#include <string_view>

namespace moxtrellan::support {

// Percent-encodes every byte but letters, digits, "-", "_" and "~" (a "." as well, so that
// no value reads as a "." or ".." path segment). The result fits a path segment or a query
// value unchanged.
std::string percent_encode(std::string_view text);

}  // namespace moxtrellan::support
