/*
 * Checks shared by the fuzz targets: fail prints the broken property and its detail to standard
 * error and aborts, and the expect_ functions build on check for JSON round trips, secret markers
 * in error texts and log excerpts. Two private helpers do the harder work. has_raw_control walks
 * UTF-8 by hand to find characters a log line may not hold. marker_place ranks where the secret
 * marker sits in a JSON document, so that marker_only_below can tell a marker held under a secret
 * key from one anywhere else.
 */
#include "kit/oracles.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/json_text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::fuzz {

namespace {

// Whether `text` (valid UTF-8) holds a character that a log line may not hold raw: a C0
// control, DEL, a C1 control (U+0080..U+009F), a line or paragraph separator (U+2028,
// U+2029) or a bidirectional control (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069).
bool has_raw_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte alone, which holds only because the text is
    // valid UTF-8; the inner loop's bound still stops at the text's end.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // The mask keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four. Example: U+2028 is E2 80 A8, so 0xE2 gives length 3 and code 0x2, then 0x80, then
    // 0x2028.
    char32_t code = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    i += length;
    // One test covers C0 controls (below 0x20) and DEL together with the C1 block (0x7f..0x9f).
    if (code < 0x20 || (code >= 0x7f && code < 0xa0)) return true;
    // The range 0x2028..0x202e takes both separators and the five embedding and override controls
    // at once.
    if (code == 0x61c || code == 0x200e || code == 0x200f || (code >= 0x2028 && code <= 0x202e) ||
        (code >= 0x2066 && code <= 0x2069)) {
      return true;
    }
  }
  return false;
}

// 0: marker nowhere; 1: only below secret keys; 2: somewhere else too.
int marker_place(const nlohmann::json& value, std::initializer_list<std::string_view> secret_keys) {
  if (value.is_string()) return has_marker(value.get_ref<const std::string&>()) ? 2 : 0;
  int place = 0;
  if (value.is_array()) {
    for (const auto& item : value) place = std::max(place, marker_place(item, secret_keys));
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      // A key that holds the marker shows wherever the document does, so it ranks as the worst
      // place at once.
      if (has_marker(key)) return 2;
      const bool secret = std::find(secret_keys.begin(), secret_keys.end(), key) != secret_keys.end();
      if (secret) {
        // Anything under a secret key, even a marker in a nested key, counts as 1 at most, since
        // the whole value is hidden. Numbers, booleans and null rank 0.
        if (marker_place(item, {}) != 0) place = std::max(place, 1);
      } else {
        place = std::max(place, marker_place(item, secret_keys));
      }
    }
  }
  return place;
}

}  // namespace

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz oracle failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void expect_reads_back(const nlohmann::json& value) {
  const std::string compact = support::to_compact(value);
  auto again = support::parse_json(compact);
  // The compact text goes into the detail so that the failing value can be read from the crash
  // report.
  if (!again) fail("compact output does not read back as JSON", again.error() + "\n  " + compact);
  const std::string rewritten = support::to_compact(*again);
  check(rewritten == compact, "compact output changes when read and written again", compact + "\n  " + rewritten);
  auto pretty = support::parse_json(support::to_pretty(value));
  if (!pretty) fail("indented output does not read back as JSON", pretty.error());
  // Comparing compact writes ties the indented round trip to the same text as the first one.
  check(support::to_compact(*pretty) == compact, "indented output reads back as another value", compact);
}

bool has_marker(std::string_view text) { return text.find(kSecretMarker) != std::string_view::npos; }

bool marker_only_below(const nlohmann::json& document, std::initializer_list<std::string_view> secret_keys) {
  return marker_place(document, secret_keys) == 1;
}

void expect_no_marker(std::string_view text, std::string_view where) {
  check(!has_marker(text), "a secret value shows in an error text", std::string(where) + ": " + std::string(text));
}

void expect_log_excerpt(std::string_view excerpt) {
  check(support::is_valid_utf8(excerpt), "a log excerpt that is not UTF-8");
  check(!has_raw_control(excerpt), "a log excerpt with a raw control character", excerpt);
  // The note: "… (", at most 20 digits, " bytes)".
  check(excerpt.size() <= 6 * support::kLogExcerptBytes + 32, "a log excerpt above its bound");
}

}  // namespace moxtrellan::fuzz
