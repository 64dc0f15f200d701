#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace moxtrellan::support {

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Full Unicode lower-case mapping (root locale) of UTF-8 text; invalid sequences become
// U+FFFD first.
std::string to_lower_unicode(std::string_view text);

// The number of characters of UTF-8 text (the bytes that do not continue a sequence).
std::size_t char_count(std::string_view text);

// The first `count` characters of UTF-8 text; all of it when it has fewer.
std::string_view first_chars(std::string_view text, std::size_t count);

// The longest prefix of `text` of at most `max_bytes` bytes that does not split a UTF-8
// sequence.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// An outside text (a response body, a service's error text, a container's name) as it may
// go into a log line: cut to its first `max_bytes` bytes on a character boundary and
// followed by "… ({n} bytes)" when cut, n being the whole text's size; invalid UTF-8
// sequences become U+FFFD, and no control character stays raw, so the text cannot start a
// line of its own nor drive a terminal: line feed, carriage return and tab are written
// "\n", "\r", "\t", the other C0 controls, DEL and the C1 controls (U+0080..U+009F) as
// "\u{hex}" in lower case without leading zeros ("\u{0}", "\u{1b}", "\u{7f}", "\u{85}").
// Backslashes stay as they are. One input byte gives at most six output bytes.
inline constexpr std::size_t kLogExcerptBytes = 1024;
std::string log_excerpt(std::string_view text, std::size_t max_bytes = kLogExcerptBytes);

}  // namespace moxtrellan::support
