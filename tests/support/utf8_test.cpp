#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/utf8.hpp"

namespace moxtrellan::support {
namespace {

TEST(Utf8, ValidityAndLossyReplacement) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"web01", true, "web01"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + r + "b"},
      {"\xE2\x82", false, r},                  // truncated sequence: one replacement
      {"\xE2\x82x", false, r + "x"},
      {"\xC0\xAF", false, r + r},              // overlong lead is never valid
      {"\xED\xA0\x80", false, r + r + r},      // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\x80", false, r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Utf8, DecodesTheFirstCharacterOfValidText) {
  const std::pair<std::string, CodePoint> valid[] = {
      {"a\xFF", {U'a', 1}},
      {"\xC3\xA9x", {0xE9, 2}},
      {"\xE2\x82\xAC", {0x20AC, 3}},
      {"\xF0\x9F\x98\x80", {0x1F600, 4}},
  };
  for (const auto& [text, expected] : valid) {
    const auto got = char_at_start(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got->code, expected.code) << text;
    EXPECT_EQ(got->length, expected.length) << text;
  }
  for (const std::string invalid : {"", "\xFF", "\x80", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(char_at_start(invalid)) << invalid;
  }
}

TEST(Utf8, CountsAndTakesWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
    std::size_t first_two_bytes;  // the size of the first two characters
  };
  const Case cases[] = {
      {"", 0, 0},
      {"a", 1, 1},
      {"abc", 3, 2},
      {"\xC3\xA9t\xC3\xA9", 3, 3},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80x", 3, 7},
      {"\xF0\x9F\x98\x80", 1, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(char_count(c.text), c.count) << c.text;
    EXPECT_EQ(first_chars(c.text, 2), std::string_view(c.text).substr(0, c.first_two_bytes)) << c.text;
    EXPECT_EQ(first_chars(c.text, 0), "") << c.text;
    EXPECT_EQ(first_chars(c.text, 100), c.text) << c.text;
  }
}

TEST(CutAtCharBoundary, NeverSplitsACharacter) {
  const std::string ascii(250, 'a');
  EXPECT_EQ(cut_at_char_boundary(ascii, 200).size(), 200u);
  EXPECT_EQ(cut_at_char_boundary("short", 200), "short");
  // "é" (2 bytes) occupying bytes 199 and 200 (0-based 199..200): the cut stops before it.
  const std::string two = std::string(199, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(cut_at_char_boundary(two, 200), std::string(199, 'a'));
  // "€" (3 bytes) starting at byte index 198.
  const std::string three = std::string(198, 'a') + "\xE2\x82\xAC" + "tail";
  EXPECT_EQ(cut_at_char_boundary(three, 200), std::string(198, 'a'));
  // A character that ends exactly at byte 200 stays.
  const std::string exact = std::string(198, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(cut_at_char_boundary(exact, 200), std::string(198, 'a') + "\xC3\xA9");
}

TEST(LogExcerpt, CutsLongTextsOnACharacterBoundaryAndSaysTheirSize) {
  EXPECT_EQ(log_excerpt("short"), "short");
  EXPECT_EQ(log_excerpt(std::string(1024, 'a')), std::string(1024, 'a'));
  EXPECT_EQ(log_excerpt(std::string(1023, 'a') + "\xC3\xA9"), std::string(1023, 'a') + "\u2026 (1025 bytes)");
  EXPECT_EQ(log_excerpt(std::string(10'000'000, 'x')), std::string(1024, 'x') + "\u2026 (10000000 bytes)");
  // Invalid bytes never reach a log line raw.
  EXPECT_EQ(log_excerpt("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(log_excerpt("abc\xFF" "def", 4), "abc\xEF\xBF\xBD\u2026 (7 bytes)");
  // A body of stray continuation bytes still shows its first bytes, each replaced.
  std::string replaced;
  for (int i = 0; i < 1021; ++i) replaced += "\xEF\xBF\xBD";
  EXPECT_EQ(log_excerpt(std::string(5000, '\xB4')), replaced + "\u2026 (5000 bytes)");
}

TEST(LogExcerpt, WritesControlCharactersEscaped) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string excerpt;
  };
  const Case cases[] = {
      {"a\nb", 1024, R"(a\nb)"},
      {"a\r\nb", 1024, R"(a\r\nb)"},
      {"a\tb", 1024, R"(a\tb)"},
      {"\x1b[31mred\x1b[0m", 1024, R"(\u{1b}[31mred\u{1b}[0m)"},
      {"ding\a", 1024, R"(ding\u{7})"},
      {"a\0b"s, 1024, R"(a\u{0}b)"},
      {"\x1f\x7f", 1024, R"(\u{1f}\u{7f})"},
      // C1 controls are two bytes in UTF-8; U+00A0, the first character after them, stays.
      {"a\xC2\x85" "b\xC2\x9F", 1024, R"(a\u{85}b\u{9f})"},
      {"a\xC2\xA0" "b", 1024, "a\xC2\xA0" "b"},
      // Backslashes stay as they are.
      {R"(C:\temp\n)", 1024, R"(C:\temp\n)"},
      // A lone 0x85 is no character: it is replaced, not escaped.
      {"a\x85\xFF\n", 1024, "a\xEF\xBF\xBD\xEF\xBF\xBD\\n"},
      // The cut counts input bytes: it may end right after a control character, and never
      // splits the two bytes of a C1 one.
      {"abc\ndef", 4, "abc\\n\u2026 (7 bytes)"},
      {"abc\xC2\x85" "def", 4, "abc\u2026 (8 bytes)"},
      {"abc\xC2\x85" "def", 5, "abc\\u{85}\u2026 (8 bytes)"},
      // The line and paragraph separators and the bidirectional controls: a U+202E would show
      // the rest of the line reversed. Their neighbours (U+200D, U+202F, U+2065, U+206A) stay.
      {"a\u2028b\u2029c", 1024, R"(a\u{2028}b\u{2029}c)"},
      {"\u200E\u200F\u202A\u202B\u202C\u202D\u202E", 1024,
       R"(\u{200e}\u{200f}\u{202a}\u{202b}\u{202c}\u{202d}\u{202e})"},
      {"\u2066\u2067\u2068\u2069", 1024, R"(\u{2066}\u{2067}\u{2068}\u{2069})"},
      {"\u200D\u202F\u2065\u206A\u2030", 1024, "\u200D\u202F\u2065\u206A\u2030"},
      // The Arabic letter mark, two bytes; its neighbours U+061B and U+061D stay.
      {"a\u061Cb\u061B\u061D", 1024, "a\\u{61c}b\u061B\u061D"},
      {"web\u202Etxt.exe", 1024, R"(web\u{202e}txt.exe)"},
      // A separator is three bytes: the cut never splits it.
      {"ab\u2028", 4, "ab\u2026 (5 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_excerpt(c.text, c.max_bytes), c.excerpt) << c.text;
  // The longest excerpt: every input byte written as six.
  const std::string note = "\u2026 (2000 bytes)";
  EXPECT_EQ(log_excerpt(std::string(2000, '\x1b')).size(), 6 * kLogExcerptBytes + note.size());
  // log_text is the same escaping without the cut; a text with nothing to escape stays as it is.
  const std::string long_line(3000, 'x');
  EXPECT_EQ(log_text(long_line + "\n\u202E"), long_line + R"(\n\u{202e})");
  EXPECT_EQ(log_text("/var/run/docker.sock"), "/var/run/docker.sock");
}

}  // namespace
}  // namespace moxtrellan::support
