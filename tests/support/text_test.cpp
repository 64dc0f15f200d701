#include "support/text.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace moxtrellan::support {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(Trim, EachTrimsItsOwnSetAndNothingElse) {
  struct Case {
    std::string text;
    std::string_view blanks;
    std::string_view blanks_and_line_breaks;
    std::string_view ascii_space;
    std::string_view unicode_space;
  };
  const Case cases[] = {
      {"", "", "", "", ""},
      {" \t ", "", "", "", ""},
      {" \ta b\t ", "a b", "a b", "a b", "a b"},
      {"\r\n a \r\n", "\r\n a \r\n", "a", "a", "a"},
      {"\v\fa\f\v", "\v\fa\f\v", "\v\fa\f\v", "a", "a"},
      // No-break space, NEL and ideographic space are Unicode White_Space only.
      {"\u00A0a\u0085\u3000", "\u00A0a\u0085\u3000", "\u00A0a\u0085\u3000", "\u00A0a\u0085\u3000", "a"},
      // A zero-width space is not White_Space; a stray byte is not space; é stays whole.
      {"\u200Ba\u200B", "\u200Ba\u200B", "\u200Ba\u200B", "\u200Ba\u200B", "\u200Ba\u200B"},
      {" \xFF \xC3\xA9 ", "\xFF \xC3\xA9", "\xFF \xC3\xA9", "\xFF \xC3\xA9", "\xFF \xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_blanks(c.text), c.blanks) << c.text;
    EXPECT_EQ(trim_blanks_and_line_breaks(c.text), c.blanks_and_line_breaks) << c.text;
    EXPECT_EQ(trim_ascii_space(c.text), c.ascii_space) << c.text;
    EXPECT_EQ(trim_unicode_space(c.text), c.unicode_space) << c.text;
  }
}

TEST(Split, UnicodeSpaceSplitsOnWholeCharactersOnly) {
  EXPECT_EQ(split_unicode_space(""), Pieces{});
  EXPECT_EQ(split_unicode_space(" \u3000 "), Pieces{});
  EXPECT_EQ(split_unicode_space("a\u00A0b  c\u2003"), (Pieces{"a", "b", "c"}));
  // U+0160 is encoded C5 A0: its second byte is no no-break space.
  EXPECT_EQ(split_unicode_space("\u0160a \xFF"), (Pieces{"\u0160a", "\xFF"}));
}

TEST(Split, KernelFieldsAndLines) {
  EXPECT_EQ(split_blanks_and_line_feeds("cpu0  1\t2\n3\r\v4"), (Pieces{"cpu0", "1", "2", "3\r\v4"}));
  EXPECT_EQ(split_blanks_and_line_feeds(" \n"), Pieces{});

  EXPECT_EQ(split_lines(""), Pieces{});
  EXPECT_EQ(split_lines("a\nb\n"), (Pieces{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb\r\nc"), (Pieces{"a", "", "b\r", "c"}));
}

TEST(DecimalNumbers, OneSignThenDigitsOnlyWithinRange) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
    std::optional<std::int64_t> i64;
    std::optional<std::int32_t> i32;
  };
  constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
  constexpr auto kI32Min = std::numeric_limits<std::int32_t>::min();
  constexpr std::nullopt_t no = std::nullopt;
  const Case cases[] = {
      {"0", 0, 0, 0, 0},
      {"007", 7, 7, 7, 7},
      {"110", 110, 110, 110, 110},
      {"+7", 7, 7, 7, 7},
      {"-7", no, no, -7, -7},
      {"-0", no, no, 0, 0},
      {"2147483647", 2147483647, 2147483647, 2147483647, 2147483647},
      {"2147483648", 2147483648, 2147483648U, 2147483648, no},
      {"-2147483648", no, no, -2147483648, kI32Min},
      {"-2147483649", no, no, -2147483649, no},
      {"4294967295", 4294967295U, 4294967295U, 4294967295, no},
      {"4294967296", 4294967296U, no, 4294967296, no},
      {"9223372036854775807", 9223372036854775807U, no, 9223372036854775807, no},
      {"9223372036854775808", 9223372036854775808U, no, no, no},
      {"-9223372036854775808", no, no, kI64Min, no},
      {"-9223372036854775809", no, no, no, no},
      {"18446744073709551615", 18446744073709551615U, no, no, no},
      {"18446744073709551616", no, no, no, no},
      {"", no, no, no, no},
      {"+", no, no, no, no},
      {"-", no, no, no, no},
      {"+-1", no, no, no, no},
      {"-+1", no, no, no, no},
      {"++1", no, no, no, no},
      {" 1", no, no, no, no},
      {"1 ", no, no, no, no},
      {"1e2", no, no, no, no},
      {"1.0", no, no, no, no},
      {"0x10", no, no, no, no},
      {"\u0663", no, no, no, no},  // an Arabic-Indic digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u64(c.text), c.u64) << c.text;
    EXPECT_EQ(parse_u32(c.text), c.u32) << c.text;
    EXPECT_EQ(parse_i64(c.text), c.i64) << c.text;
    EXPECT_EQ(parse_i32(c.text), c.i32) << c.text;
  }
  EXPECT_TRUE(all_ascii_digits("0123456789"));
  EXPECT_FALSE(all_ascii_digits(""));
  EXPECT_FALSE(all_ascii_digits("12a"));
}

TEST(EqualsIgnoreCase, FoldsAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"CHUNKED", "chunked", true},
      {"", "", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"@[", "`{", false},  // one bit apart, as the letters' cases are, but no letters
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: no Unicode folding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignore_case(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    EXPECT_EQ(equals_ignore_case(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
}

TEST(SaturatingArithmetic, StopsAtTheEndsOfTheRange) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_add(std::uint64_t{2}, std::uint64_t{3}), 5U);
  EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);

  constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturating_add(std::int64_t{-5}, std::int64_t{3}), -2);
  EXPECT_EQ(saturating_add(kI64Max, std::int64_t{1}), kI64Max);
  EXPECT_EQ(saturating_add(kI64Min, std::int64_t{-1}), kI64Min);
  EXPECT_EQ(saturating_add(kI64Max, kI64Min), -1);

  EXPECT_EQ(saturating_mul(512, 3), 1536U);
  EXPECT_EQ(saturating_mul(kMax / 2, 2), kMax - 1);
  EXPECT_EQ(saturating_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 32), kMax);
  EXPECT_EQ(saturating_mul(0, kMax), 0U);
}

}  // namespace
}  // namespace moxtrellan::support
