#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moxtrellan::support {

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Full Unicode lower-case mapping (root locale) of UTF-8 text; invalid sequences become
// U+FFFD first.
std::string to_lower_unicode(std::string_view text);

// Appends the UTF-8 form of a code point (below 0x110000).
void append_utf8(std::string& out, char32_t code);

// A character of UTF-8 text: its code point and the length of its sequence.
struct CodePoint {
  char32_t code = 0;
  std::size_t length = 0;
};

// The character at the start of `text`; nothing for an empty text or one that does not
// start with a valid UTF-8 sequence.
std::optional<CodePoint> char_at_start(std::string_view text);

// The number of characters of UTF-8 text (the bytes that do not continue a sequence).
std::size_t char_count(std::string_view text);

// The first `count` characters of UTF-8 text; all of it when it has fewer.
std::string_view first_chars(std::string_view text, std::size_t count);

// The longest prefix of `text` of at most `max_bytes` bytes that does not split a UTF-8
// sequence.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// A text from outside the agent (a response body, a service's error text, a file or
// container name, a configured value) as it may go into a log line, whole: invalid UTF-8
// sequences become U+FFFD, and no character stays raw that could start a line of its own,
// drive a terminal or turn the rest of the line around: line feed, carriage return and tab
// are written "\n", "\r", "\t"; the other C0 controls, DEL, the C1 controls
// (U+0080..U+009F), the line and paragraph separators (U+2028, U+2029) and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) as "\u{hex}" in
// lower case without leading zeros ("\u{0}", "\u{1b}", "\u{85}", "\u{202e}"). Backslashes
// stay as they are; a text without such characters is unchanged. One input byte gives at
// most six output bytes.
std::string log_text(std::string_view text);

// The character at the start of `text` when a log line may not hold it raw (the set that
// log_text escapes), with the length of its UTF-8 sequence; nothing for any other
// character, for an empty text and for bytes that are not such a character's sequence.
std::optional<CodePoint> unsafe_in_log_at(std::string_view text);

// log_text of an outside text's first `max_bytes` bytes, cut on a character boundary and
// followed by "… ({n} bytes)" when cut, n being the whole text's size.
inline constexpr std::size_t kLogExcerptBytes = 1024;
std::string log_excerpt(std::string_view text, std::size_t max_bytes = kLogExcerptBytes);

}  // namespace moxtrellan::support
