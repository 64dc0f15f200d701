// The configuration loader on any file text: it loads or fails with a report, and the
// report never shows the value of a secret key. The values of the collector settings
// read back as JSON. The same input also steers the writing of a broken document that holds
// URL passwords in many written forms: its report never shows any of a password that a URL
// reader takes from what a string of it says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "config/config.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "kit/scratch_dir.hpp"
#include "kit/toml_string.hpp"
#include "kit/url_documents.hpp"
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

bool is_password_letter(char c) { return fuzz::kPasswordLetters.find(c) != std::string_view::npos; }

// Every three characters in a row of a password, as it says them and as the document writes
// them, stay out of the error text (`shown`) where they could not stand by chance: two of
// them are password letters.
void expect_password_hidden(const fuzz::UrlDocument& doc, std::string_view shown, std::string_view where) {
  for (const std::size_t open : doc.strings) {
    const auto string = fuzz::decode_toml_string(doc.text, open);
    for (const auto& password : fuzz::url_passwords(string.text)) {
      for (std::size_t k = password.begin; k + 3 <= password.end; ++k) {
        const std::string_view said = std::string_view(string.text).substr(k, 3);
        if (std::count_if(said.begin(), said.end(), is_password_letter) < 2) continue;
        const std::size_t from = string.written[k].first;
        const std::string_view written = std::string_view(doc.text).substr(from, string.written[k + 2].second - from);
        const std::string detail = std::string(where) + ": " + std::string(shown) + "\n  document:\n" + doc.text;
        fuzz::check(shown.find(said) == std::string_view::npos, "a URL password shows in an error text", detail);
        fuzz::check(shown.find(written) == std::string_view::npos, "a URL password shows as written", detail);
      }
    }
  }
}

void check_url_document(const fuzz::ScratchDir& scratch, const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto doc = fuzz::write_url_document(input);
  const auto config = load_config(scratch.write("urls.toml", doc.text));
  if (config) return;
  expect_password_hidden(doc, config.error().display(), "configuration error");
  expect_password_hidden(doc, config.error().debug(), "configuration error (debug form)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchDir scratch;
  check_url_document(scratch, data, size);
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
