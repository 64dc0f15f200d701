#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace moxtrellan::support {

// The registered reason phrase of an HTTP status code, or nothing for a code
// without one.
std::optional<std::string_view> reason_phrase(long code);

// The display form of a status: "404 Not Found", or "599 <unknown status code>"
// for a code without a reason phrase.
std::string status_display(long code);

}  // namespace moxtrellan::support
