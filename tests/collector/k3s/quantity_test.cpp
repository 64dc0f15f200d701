/*
 * Checks the two quantity parsers against tables of texts and the numbers each must give. CPU text
 * becomes millicores and memory text becomes bytes. Text that matches neither grammar, and an
 * absent value, read as 0. The tables cover signs, fractions, exponents and each suffix, and
 * values beyond the int64 range, which are mostly held at its ends. The CPU and memory grammars
 * differ: "2K" is not a CPU quantity, but "3K" is a memory one, while "1.5K" is not.
 */
#include "collector/k3s/quantity.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace moxtrellan::collector::k3s {
namespace {

// One row of a table: the input text and the value the parser must return for it.
struct Case {
  const char* text;
  std::int64_t expected;
};

// The bounds that out-of-range results are held to: "1e400" cores gives kMax and "-Infinity" gives
// kMin.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(CpuQuantity, ReadsEveryFormOfTheApi) {
  // Results are in millicores, cut toward zero: "1500000n" is 1.5 millicores, so 1. "1.5k" is 1500
  // cores, so 1,500,000. "10P" is 10^19 millicores, above kMax, so it is held there.
  const Case cases[] = {
      // Whole and decimal cores, milli- and nanocores, as always.
      {"2", 2000},
      {"1.5", 1500},
      {"0.25", 250},
      {"0.5", 500},
      {"100m", 100},
      {"+100m", 100},
      {"-100m", -100},
      {"250000000n", 250},
      {"1500000n", 1},
      {"999999n", 0},
      {"-1500000n", -1},  // truncated toward zero
      {"1e3", 1000000},
      {".5", 500},
      {"-0.0015", -1},
      {"1e400", kMax},
      {"-Infinity", kMin},
      {"9223372036854775807m", kMax},
      // The rest of the grammar: fractions before a suffix, every suffix, exponents.
      {"1.5m", 1},
      {"2500u", 2},
      {"2k", 2'000'000},
      {"1.5k", 1'500'000},
      {"3M", 3'000'000'000},
      {"1G", 1'000'000'000'000},
      {"1T", 1'000'000'000'000'000},
      {"1P", 1'000'000'000'000'000'000},
      {"10P", kMax},
      {"1Ki", 1'024'000},
      {"0.5Ki", 512'000},
      {"1Ei", kMax},
      {"-1Ei", kMin},
      {"2E-3", 2},
      {"5e-1", 500},
      {"9223372036854775808m", kMax},  // beyond the range: held to it
      // Not quantities.
      {"2K", 0},
      {"", 0},
      {"m", 0},
      {"+-5m", 0},
      {"nan", 0},
      {"0x10", 0},
      {"1e", 0},
      {"1e3m", 0},
      {" 1", 0},
      {"1 m", 0},
  };
  // The input text is streamed into the failure message, so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(parse_cpu_quantity(std::string(c.text)), c.expected) << c.text;
  // An absent value counts as zero, the same as unreadable text.
  EXPECT_EQ(parse_cpu_quantity(std::nullopt), 0);
}

TEST(MemoryQuantity, ReadsEveryFormOfTheApi) {
  // A 64-bit one, so shifts up to kOne << 60 stay in range instead of overflowing an int.
  constexpr std::int64_t kOne = 1;
  // Results are in bytes: "1.5Gi" is 1.5 × 2^30 = 3 × 2^29. "8Ei" is 2^63, one past the largest
  // int64, so it is held at kMax, while "7Ei" fits. "1e-3" is a thousandth of a byte and truncates
  // to 0.
  const Case cases[] = {
      // Whole numbers with the common suffixes, as always.
      {"16384Ki", kOne << 24},
      {"100Mi", 100 * (kOne << 20)},
      {"1Gi", kOne << 30},
      {"2Gi", kOne << 31},
      {"1Ti", kOne << 40},
      {"500M", 500'000'000},
      {"3K", 3000},
      {"2G", 2'000'000'000},
      {"1T", 1'000'000'000'000},
      {"4096", 4096},
      {"-4Ki", -4096},
      {"9223372036854775807Ki", -1024},  // wraps modulo 2^64, as it always has
      // Every other suffix, fractions and exponents.
      {"128k", 128'000},
      {"1k", 1000},
      {"1P", 1'000'000'000'000'000},
      {"2E", 2'000'000'000'000'000'000},
      {"1Pi", kOne << 50},
      {"1Ei", kOne << 60},
      {"7Ei", 7 * (kOne << 60)},
      {"8Ei", kMax},
      {"1.5Gi", 3 * (kOne << 29)},
      {"0.5Ki", 512},
      {"1.1", 1},
      {"2.5G", 2'500'000'000},
      {"129e6", 129'000'000},
      {"1e3", 1000},
      {"1E3", 1000},
      {"12E+2", 1200},
      {"1.5e3", 1500},
      {"1e-3", 0},
      {"1e100", kMax},
      {"-1e100", kMin},
      {"100000000000000000000", kMax},
      {"500m", 0},  // half a byte
      {"1500m", 1},
      {"3000000n", 0},
      // Not quantities.
      {"", 0},
      {"Mi", 0},
      {"1.5K", 0},
      {"1KiB", 0},
      {"1ki", 0},
      {"1e1.5", 0},
  };
  // Streams the text on failure, as in the CPU test; an absent memory value also reads as zero.
  for (const auto& c : cases) EXPECT_EQ(parse_memory_quantity(std::string(c.text)), c.expected) << c.text;
  EXPECT_EQ(parse_memory_quantity(std::nullopt), 0);
}

}  // namespace
}  // namespace moxtrellan::collector::k3s
