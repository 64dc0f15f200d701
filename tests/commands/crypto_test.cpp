/*
 * Checks the HMAC-SHA256 and HKDF-SHA256 helpers against fixed expected outputs, then the command
 * key derivation and signature chain against vectors read from a JSON file, and finally the
 * signature comparison. derive_command_key turns an API key into key bytes, and compute_signature
 * signs a message string with them. verify_signature then compares two signature texts. The
 * fallible helpers return an expected-style value whose error text is streamed into a failed
 * assertion.
 */
#include "commands/crypto.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testkit/paths.hpp"

namespace moxtrellan::commands {
namespace {

// Reads two hex digits at a time; the loop bound i + 1 < size drops a lone trailing digit, and
// std::stoi throws on a pair that is not hex.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Takes the characters as raw bytes with no terminator and no encoding step.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Crypto, HkdfMatchesRfc5869TestCase1) {
  const auto ikm = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const auto salt = from_hex("000102030405060708090a0b0c");
  const auto info = from_hex("f0f1f2f3f4f5f6f7f8f9");
  // hkdf_sha256 fills the buffer it is given, so its size of 42 sets the output length.
  std::vector<std::uint8_t> okm(42);
  ASSERT_TRUE(hkdf_sha256(ikm, salt, info, okm));
  EXPECT_EQ(to_hex(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, HmacMatchesRfc4231) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    const char* mac;
  };
  const Case cases[] = {
      {from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<std::uint8_t>(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // A key longer than the hash's block size is hashed first.
      {std::vector<std::uint8_t>(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    // hmac_sha256 returns the 32-byte MAC or an error text, which the next assertion prints.
    auto mac = hmac_sha256(c.key, c.data);
    ASSERT_TRUE(mac) << mac.error();
    EXPECT_EQ(to_hex(*mac), c.mac);
  }
}

TEST(Crypto, CommandKeyAndSignatureMatchPublishedVectors) {
  // The vector file must hold at least one case, or the loop below would pass without checking
  // anything.
  const auto vectors = testkit::read_vector("command-signing.json");
  ASSERT_FALSE(vectors["cases"].empty());
  for (const auto& c : vectors["cases"]) {
    // The key derived from each api_key must match the hex in the file before that key is used to
    // sign the case's message.
    const auto key = derive_command_key(c["api_key"].get<std::string>());
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(to_hex(*key), c["command_key_hex"].get<std::string>()) << c["api_key"];
    const auto signature = compute_signature(*key, c["signed_message"].get<std::string>());
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(*signature, c["signature"].get<std::string>());
  }
}

// verify_signature accepts only a byte-for-byte equal text: no case folding, no trimming, no
// prefix match, and an empty candidate fails.
TEST(Crypto, SignatureComparisonIsExact) {
  const std::string good = "5850c7f9f951c11d4c2d1b2502874569dec4a8500036681080924251dc595c80";
  std::string upper = good;
  // The upper-cased copy shows that hex digits in another case count as a different signature.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string last_differs = good;
  // Only the final character differs, so a comparison that stopped early or skipped the tail would
  // accept it.
  last_differs.back() = '1';
  EXPECT_TRUE(verify_signature(good, good));
  EXPECT_FALSE(verify_signature(good, upper));
  EXPECT_FALSE(verify_signature(good, good + "\n"));
  EXPECT_FALSE(verify_signature(good, good.substr(0, 63)));
  EXPECT_FALSE(verify_signature(good, last_differs));
  EXPECT_FALSE(verify_signature(good, ""));
}

}  // namespace
}  // namespace moxtrellan::commands
