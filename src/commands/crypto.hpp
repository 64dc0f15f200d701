#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace moxtrellan::commands {

// The 32-byte key under which the backend signs commands.
using CommandKey = std::array<std::uint8_t, 32>;

// Fixed texts of the key derivation; the backend uses the same two.
inline constexpr std::string_view kCommandKeySalt = "moxtrellan-command-key";
inline constexpr std::string_view kCommandKeyInfo = "command-signing";

// HKDF-SHA256 (RFC 5869) of the given input keying material, salt and info, `out.size()`
// bytes of output. An error only when the crypto library refuses the request.
tl::expected<void, std::string> hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                            std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

using Sha256Digest = std::array<std::uint8_t, 32>;

// HMAC-SHA256 (RFC 2104) of `message` under `key`.
tl::expected<Sha256Digest, std::string> hmac_sha256(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> message);

// The command key: HKDF-SHA256 of the API key's bytes with the fixed salt and info texts.
tl::expected<CommandKey, std::string> derive_command_key(std::string_view api_key);

// Lower-case hexadecimal HMAC-SHA256 of the signed message under the command key (64 digits).
tl::expected<std::string, std::string> compute_signature(const CommandKey& key, std::string_view message);

// Exact comparison: lengths first, then every byte, without stopping at the first difference.
bool verify_signature(std::string_view expected, std::string_view given);

std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace moxtrellan::commands
