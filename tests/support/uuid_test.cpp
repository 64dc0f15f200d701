/*
 * Checks parse_uuid and to_string from the outside: every accepted spelling of one value parses to
 * the same 16 bytes and prints back in lowercase hyphenated form, each refused text gives a
 * one-line error naming its fault, and equality and hashing depend only on the parsed bytes.
 */
#include "support/uuid.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

namespace moxtrellan::support {
namespace {

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Covers hyphenated, plain 32-digit, braced and urn:uuid: spellings, each in lower and upper or
// mixed case; every one must print as kCanonical.
TEST(Uuid, ReadsEveryTextFormToTheSameValue) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410b1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* text : forms) {
    SCOPED_TRACE(text);
    const auto id = parse_uuid(text);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(to_string(*id), kCanonical);
  }
  const auto id = parse_uuid(kCanonical);
  ASSERT_TRUE(id.has_value());
  // Bytes keep text order: the first hex pair becomes bytes[0] and the last pair bytes[15].
  EXPECT_EQ(id->bytes[0], 0x67);
  EXPECT_EQ(id->bytes[15], 0xc8);
  EXPECT_EQ(to_string(*parse_uuid("00000000-0000-0000-0000-000000000000")), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(to_string(*parse_uuid("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

// Only message_part has to appear in the error. A leading space is counted, not trimmed, giving
// length 37. The urn:uuid: prefix matches in lower case only and takes only the 36-character
// hyphenated form after it.
TEST(Uuid, RefusesOtherTexts) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  const Case cases[] = {
      {"", "invalid length"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "found 35"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", "found 37"},
      {"67e5504410b1426f9247bb680e5fe0c", "found 31"},
      {"67e5504410b1426f9247bb680e5fe0cg", "position 32"},
      {"67e55044x10b1-426f-9247-bb680e5fe0c8", "expected '-' at position 9, found 'x'"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "position 8"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xc3", "byte 0xc3"},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8)", "braces"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8 ", "braces"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "urn:uuid:"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid length"},
      {"urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}", "invalid length"},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8", "found 37"},
      {"+7e55044-10b1-426f-9247-bb680e5fe0c8", "position 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto id = parse_uuid(c.text);
    ASSERT_FALSE(id.has_value());
    EXPECT_NE(id.error().find(c.message_part), std::string::npos) << id.error();
    EXPECT_EQ(id.error().find('\n'), std::string::npos);
  }
}

TEST(Uuid, EqualityAndHashFollowTheValue) {
  const auto a = *parse_uuid(kCanonical);
  const auto b = *parse_uuid("{67E55044-10B1-426F-9247-BB680E5FE0C8}");
  const auto c = *parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c9");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // b is a's value in braced upper-case spelling, so the set keeps two entries.
  const std::unordered_set<Uuid> seen{a, b, c};
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen.contains(b));
}

}  // namespace
}  // namespace moxtrellan::support
