// nginx: the stub_status page and the server-name scan of `nginx -T` output. Every name
// found is a non-empty UTF-8 text, and the list reads back as JSON.
#include <cstddef>
#include <cstdint>

#include "collector/nginx/server_names.hpp"
#include "collector/nginx/stub_status.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "support/utf8.hpp"

using namespace moxtrellan;
using namespace moxtrellan::collector::nginx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  if (auto status = parse_stub_status(text)) {
    fuzz::check(parse_stub_status(text) == status, "the same page reads twice differently");
  } else {
    fuzz::check(support::is_valid_utf8(status.error()), "a stub_status error that is not UTF-8", status.error());
  }

  const auto names = extract_server_names(text);
  for (const auto& name : names) {
    fuzz::check(!name.empty() && support::is_valid_utf8(name), "an empty or invalid server name", name);
    fuzz::check(name.find_first_of(" \t\r\n;") == std::string::npos, "a server name with a separator in it", name);
  }
  fuzz::expect_reads_back(nlohmann::json(names));
  return 0;
}
