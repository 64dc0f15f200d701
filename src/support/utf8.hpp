#pragma once
#include <string>
#include <string_view>

namespace moxtrellan::support {

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Full Unicode lower-case mapping (root locale) of UTF-8 text; invalid sequences become
// U+FFFD first.
std::string to_lower_unicode(std::string_view text);

}  // namespace moxtrellan::support
