/*
 * Parses the four text forms of a UUID into sixteen bytes, writes them back in hyphenated lower
 * case, and hashes them for unordered containers. parse_uuid chooses the form by input length
 * alone and checks its wrapper (braces or the URN prefix). It then hands the 36 or 32 inner
 * characters to read_digits with an offset, so a reported position counts one-based from the start
 * of the whole input. Every failure is returned as a message, never thrown.
 */
#include "support/uuid.hpp"

#include <fmt/format.h>

namespace moxtrellan::support {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Lengths that select a form: 32 bare digits, 36 with four hyphens, 36 plus two braces, and 36
// plus the nine-character prefix. Any other length is rejected before a character is read.
constexpr std::size_t kSimpleLength = 32;
constexpr std::size_t kHyphenatedLength = 36;
constexpr std::size_t kBracedLength = 38;
constexpr std::size_t kUrnLength = 45;

// Value of one hexadecimal digit in either case, or -1 for any other character, including every
// byte at or above 0x80.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character of the input for an error message.
std::string describe(char c) {
  // Printable ASCII is quoted as itself. Any other byte, including each byte of a multi-byte UTF-8
  // character, is shown as two hex digits, so the message never holds a raw control byte.
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) {
    return fmt::format("'{}'", c);
  }
  return fmt::format("byte 0x{:02x}", u);
}

// Indexes within the 36-character hyphenated form where the 8-4-4-4-12 digit groups meet.
bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Reads 32 hexadecimal digits, with hyphens at the 8-4-4-4-12 group boundaries when
// `hyphenated`.
tl::expected<Uuid, std::string> read_digits(std::string_view text, bool hyphenated, std::size_t offset) {
  Uuid id;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (hyphenated && is_hyphen_position(i)) {
      if (c != '-') {
        return tl::unexpected(fmt::format("expected '-' at position {}, found {}", offset + i + 1, describe(c)));
      }
      continue;
    }
    const int v = hex_value(c);
    if (v < 0) {
      return tl::unexpected(
          fmt::format("invalid character at position {}: expected a hexadecimal digit, found {}", offset + i + 1,
                      describe(c)));
    }
    // An even digit writes the high nibble and so overwrites whatever the byte held; an odd digit
    // ORs into the low nibble. For "a7" the byte becomes 0xa0, then 0xa7. parse_uuid's length
    // checks leave exactly 32 digits here, so digit/2 stays below 16.
    auto& byte = id.bytes[digit / 2];
    byte = static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : byte | v);
    ++digit;
  }
  return id;
}

}  // namespace

tl::expected<Uuid, std::string> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case kSimpleLength:
      return read_digits(text, false, 0);
    case kHyphenatedLength:
      return read_digits(text, true, 0);
    case kBracedLength:
      if (text.front() != '{' || text.back() != '}') {
        return tl::unexpected(std::string("a 38-character UUID must be enclosed in braces"));
      }
      // Drops the braces. Offset 1 makes a bad character just after '{' report position 2, its
      // place in the braced text.
      return read_digits(text.substr(1, kHyphenatedLength), true, 1);
    case kUrnLength:
      if (!text.starts_with(kUrnPrefix)) {
        return tl::unexpected(std::string("a 45-character UUID must start with \"urn:uuid:\""));
      }
      // The substring is the 36 characters after the prefix, and the offset of 9 keeps positions
      // counted from the prefix's first character.
      return read_digits(text.substr(kUrnPrefix.size()), true, kUrnPrefix.size());
    default:
      return tl::unexpected(
          fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size()));
  }
}

std::string to_string(const Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(kHyphenatedLength);
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // A hyphen goes before bytes 4, 6, 8 and 10, giving digit groups of 8, 4, 4, 4 and 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    out += kDigits[id.bytes[i] >> 4];
    out += kDigits[id.bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace moxtrellan::support

std::size_t std::hash<moxtrellan::support::Uuid>::operator()(const moxtrellan::support::Uuid& id) const noexcept {
  // FNV-1a over the sixteen bytes.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const auto b : id.bytes) {
    h = (h ^ b) * 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(h);
}
