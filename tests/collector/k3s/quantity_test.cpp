#include "collector/k3s/quantity.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace moxtrellan::collector::k3s {
namespace {

struct Case {
  const char* text;
  std::int64_t expected;
};

TEST(CpuQuantity, ReadsMillicoresNanocoresAndDecimalCores) {
  const Case cases[] = {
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
      {"1.5m", 0},
      {"2k", 0},
      {"", 0},
      {"m", 0},
      {"+-5m", 0},
      {"1e3", 1000000},
      {".5", 500},
      {"-0.0015", -1},
      {"nan", 0},
      {"1e400", std::numeric_limits<std::int64_t>::max()},
      {"-Infinity", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807m", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808m", 0},
      {"0x10", 0},
      {"1e", 0},
      {" 1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cpu_quantity(std::string(c.text)), c.expected) << c.text;
  EXPECT_EQ(parse_cpu_quantity(std::nullopt), 0);
}

TEST(MemoryQuantity, ReadsBinaryAndDecimalSuffixesOnWholeNumbers) {
  const Case cases[] = {
      {"16384Ki", std::int64_t{16384} << 10},
      {"100Mi", std::int64_t{100} << 20},
      {"1Gi", std::int64_t{1} << 30},
      {"2Gi", std::int64_t{2} << 30},
      {"1Ti", std::int64_t{1} << 40},
      {"500M", 500'000'000},
      {"3K", 3000},
      {"2G", 2'000'000'000},
      {"1T", 1'000'000'000'000},
      {"4096", 4096},
      {"-4Ki", -4096},
      {"1.5Gi", 0},
      {"1k", 0},
      {"129e6", 0},
      {"1e3", 0},
      {"1Pi", 0},
      {"1E", 0},
      {"500m", 0},
      {"", 0},
      {"Mi", 0},
      // Wraps modulo 2^64 instead of failing.
      {"9223372036854775807Ki", -1024},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_memory_quantity(std::string(c.text)), c.expected) << c.text;
  EXPECT_EQ(parse_memory_quantity(std::nullopt), 0);
}

TEST(DecimalInteger, ThirtyTwoBitRange) {
  EXPECT_EQ(parse_decimal_i32("110"), 110);
  EXPECT_EQ(parse_decimal_i32("+7"), 7);
  EXPECT_EQ(parse_decimal_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(parse_decimal_i32("2147483648"), std::nullopt);
  EXPECT_EQ(parse_decimal_i32("1e2"), std::nullopt);
  EXPECT_EQ(parse_decimal_i32(""), std::nullopt);
  EXPECT_EQ(parse_decimal_i32("-"), std::nullopt);
  EXPECT_EQ(parse_decimal_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace moxtrellan::collector::k3s
