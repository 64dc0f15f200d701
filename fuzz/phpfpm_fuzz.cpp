// The PHP-FPM status page (JSON form): it reads as the fourteen figures or fails with a
// message; the metrics value reads back as JSON.
#include <cstddef>
#include <cstdint>

#include "collector/phpfpm/status_page.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"

using namespace moxtrellan;
using namespace moxtrellan::collector::phpfpm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto status = parse_status_page(fuzz::as_text(data, size));
  if (!status) return 0;
  const auto value = metrics_value(*status);
  fuzz::expect_reads_back(value);
  fuzz::check(value.size() == 14, "a metrics value without its fourteen figures");
  return 0;
}
