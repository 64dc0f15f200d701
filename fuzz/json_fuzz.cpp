// The JSON reader and the record reader: any text either fails with a message or reads
// as a value that the writers write back to the same value; any value either reads as a
// configuration record or fails without showing a secret.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "kit/oracles.hpp"
#include "support/json_text.hpp"

using namespace moxtrellan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> refused;
  const support::RepeatedKeyCheck refuse_all = [](std::span<const support::PathStep>, std::string_view) { return true; };
  auto value = support::parse_json(text, refuse_all, refused);
  auto plain = support::parse_json(text);
  fuzz::check(value.has_value() == plain.has_value(), "noting repeated keys changes what reads");
  if (!value) return 0;
  fuzz::check(*value == *plain, "noting repeated keys changes the value");
  fuzz::expect_reads_back(*value);
  auto again = support::parse_json(support::to_compact(*value));
  fuzz::check(again && *again == *value, "the compact text reads back as another value");

  for (const bool ignore_extra : {false, true}) {
    support::ReadOptions options;
    options.ignore_extra_elements = ignore_extra;
    auto config = support::read_record<Config>(*value, options);
    if (!config && fuzz::marker_only_below(*value, fuzz::kSecretKeys)) {
      fuzz::expect_no_marker(config.error().message, "configuration record");
    }
  }
  return 0;
}
