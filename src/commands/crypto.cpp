/*
 * Derives a command key from an API key using HKDF-SHA256 with fixed salt and info, signs messages
 * with HMAC-SHA256 under that key, and renders digests as lowercase hex. Each call fetches its
 * algorithm and context through OpenSSL's provider API, and the CPtr wrappers free them on every
 * return path. verify_signature compares two hex signatures without stopping at the first
 * differing byte. Every failure comes back as text that pairs a label with OpenSSL's error text.
 */
#include "commands/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <fmt/format.h>

#include "support/c_ptr.hpp"

namespace moxtrellan::commands {

namespace {

using KdfPtr = support::CPtr<EVP_KDF, EVP_KDF_free>;
using KdfCtxPtr = support::CPtr<EVP_KDF_CTX, EVP_KDF_CTX_free>;
using MacPtr = support::CPtr<EVP_MAC, EVP_MAC_free>;
using MacCtxPtr = support::CPtr<EVP_MAC_CTX, EVP_MAC_CTX_free>;

// OpenSSL's newest queued error as text (the queue is cleared).
std::string openssl_error(std::string_view what) {
  // ERR_get_error takes one code off the thread's queue; clearing the rest keeps leftover codes
  // out of later messages.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  // With nothing queued, the label alone is returned.
  if (code == 0) return std::string(what);
  char buffer[256];
  // ERR_error_string_n cuts long text to the buffer and always NUL-terminates it.
  ERR_error_string_n(code, buffer, sizeof buffer);
  return fmt::format("{}: {}", what, buffer);
}

// OpenSSL takes octet-string parameters as non-const pointers; it does not write them.
void* octets(std::span<const std::uint8_t> bytes) {
  // A zero-length parameter still needs a valid pointer.
  static const std::uint8_t empty = 0;
  return const_cast<std::uint8_t*>(bytes.empty() ? &empty : bytes.data());
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

tl::expected<void, std::string> hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                            std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return tl::unexpected(openssl_error("HKDF is not available"));
  KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return tl::unexpected(openssl_error("HKDF context could not be created"));
  // A writable array because the constructor takes char*; the length 0 makes OpenSSL measure the
  // string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(ikm), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // The output length is out.size(); the caller's span decides how many bytes are derived.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return tl::unexpected(openssl_error("HKDF derivation failed"));
  }
  return {};
}

tl::expected<Sha256Digest, std::string> hmac_sha256(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> message) {
  MacPtr mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
  if (!mac) return tl::unexpected(openssl_error("HMAC is not available"));
  MacCtxPtr ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return tl::unexpected(openssl_error("HMAC context could not be created"));
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  static const std::uint8_t empty = 0;
  // The same placeholder trick as octets(): an empty key still passes a valid pointer.
  const std::uint8_t* key_data = key.empty() ? &empty : key.data();
  Sha256Digest result{};
  std::size_t written = 0;
  // The chain stops at the first failure; a short write also fails, so a partial digest is never
  // returned.
  if (EVP_MAC_init(ctx.get(), key_data, key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), message.data(), message.size()) != 1 ||
      EVP_MAC_final(ctx.get(), result.data(), &written, result.size()) != 1 || written != result.size()) {
    return tl::unexpected(openssl_error("HMAC computation failed"));
  }
  return result;
}

tl::expected<CommandKey, std::string> derive_command_key(std::string_view api_key) {
  CommandKey key{};
  // Salt and info are fixed, so the same API key always yields the same command key.
  auto derived = hkdf_sha256(bytes_of(api_key), bytes_of(kCommandKeySalt), bytes_of(kCommandKeyInfo), key);
  if (!derived) return tl::unexpected(std::move(derived.error()));
  return key;
}

tl::expected<std::string, std::string> compute_signature(const CommandKey& key, std::string_view message) {
  // map hex-encodes the digest, while an error string passes through untouched.
  return hmac_sha256(key, bytes_of(message)).map([](const Sha256Digest& digest) { return to_hex(digest); });
}

bool verify_signature(std::string_view expected, std::string_view given) {
  // Lengths are compared openly; only the content comparison takes constant time.
  if (expected.size() != given.size()) return false;
  // Two empty strings match without calling CRYPTO_memcmp.
  if (expected.empty()) return true;
  // CRYPTO_memcmp reads every byte, so its running time does not depend on where the first
  // difference lies.
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High nibble first: byte 0xA5 becomes "a5".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

}  // namespace moxtrellan::commands
