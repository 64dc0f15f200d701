#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace moxtrellan::support {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Reads a UUID in any of its four text forms, hexadecimal digits in either case:
// 32 digits ("67e5504410b1426f9247bb680e5fe0c8"), hyphenated 8-4-4-4-12,
// hyphenated in braces, or hyphenated behind "urn:uuid:".
tl::expected<Uuid, std::string> parse_uuid(std::string_view text);

// The hyphenated lower-case form, 36 characters.
std::string to_string(const Uuid& id);

}  // namespace moxtrellan::support

template <>
struct std::hash<moxtrellan::support::Uuid> {
  std::size_t operator()(const moxtrellan::support::Uuid& id) const noexcept;
};
