// The configuration loader on any file text: it loads or fails with a report, and the
// report never shows the value of a secret key. The values of the collector settings
// read back as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "kit/scratch_dir.hpp"
#include "support/text.hpp"

using namespace moxtrellan;

namespace {

// `key = ...` with a secret key, as a whole line: the report hides everything after the
// "=", whatever the value is.
bool is_secret_assignment_line(std::string_view line) {
  line = support::trim_blanks(line);
  for (const auto key : fuzz::kSecretKeys) {
    if (line.starts_with(key)) return support::trim_blanks(line.substr(key.size())).starts_with('=');
  }
  return false;
}

// Whether every marker in the text lies on such a line (and there is one).
bool marker_only_on_secret_lines(std::string_view text) {
  bool found = false;
  for (const auto line : support::split_lines(text)) {
    if (!fuzz::has_marker(line)) continue;
    if (!is_secret_assignment_line(line)) return false;
    found = true;
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchDir scratch;
  const auto text = fuzz::as_text(data, size);
  const auto path = scratch.write("config.toml", text);
  auto config = load_config(path);
  if (!config) {
    if (marker_only_on_secret_lines(text)) {
      fuzz::expect_no_marker(config.error().display(), "configuration error");
      fuzz::expect_no_marker(config.error().debug(), "configuration error (debug form)");
    }
    return 0;
  }
  for (const auto& [name, entry] : config->collectors) fuzz::expect_reads_back(entry.settings);
  return 0;
}
