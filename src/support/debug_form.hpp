#pragma once
#include <string>
#include <string_view>

namespace moxtrellan::support {

// The debug form of a message: in double quotes, with backslash, double quote,
// line feed, carriage return, tab and NUL escaped, the other characters that a log line may
// not hold raw (support::log_text: controls, separators, bidirectional controls) as \u{hex}.
std::string debug_quote(std::string_view text);

// `Case("message")`, the debug form of an error case holding one message.
std::string debug_case(std::string_view case_name, std::string_view message);

}  // namespace moxtrellan::support
