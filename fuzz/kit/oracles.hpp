#pragma once
// What every fuzz target checks beyond "no crash": the cheap properties that hold for any
// input. A failed check aborts, so libFuzzer keeps the input as a crash.
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

namespace moxtrellan::fuzz {

[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

inline void check(bool condition, std::string_view what, std::string_view detail = {}) {
  if (!condition) fail(what, detail);
}

// A value that the agent would send or print: its compact text reads back as JSON, and
// writing what was read gives the same text again. The indented form reads back too.
void expect_reads_back(const nlohmann::json& value);

// The text that seeds put inside secret values ("api_key", "password", a kubeconfig
// token, ...). The fuzzer carries it along as it mutates them.
inline constexpr std::string_view kSecretMarker = "SeCrEt";

// Whether `text` holds the marker.
bool has_marker(std::string_view text);

// Whether the marker appears in `document` only below the given keys (at any depth, the
// keys' whole values), and at least once. Then no error text about the document may hold it.
bool marker_only_below(const nlohmann::json& document, std::initializer_list<std::string_view> secret_keys);

// The keys whose values the agent never shows.
inline constexpr std::initializer_list<std::string_view> kSecretKeys = {"api_key", "password", "api_token"};

// An error text that must not hold the marker.
void expect_no_marker(std::string_view text, std::string_view where);

// A text made by support::log_excerpt: valid UTF-8 without a raw control character (C0,
// DEL, C1, the line and paragraph separators, the bidirectional controls), and within its bound: each of the first kLogExcerptBytes input bytes grows to
// six bytes at the most ("\u{1b}" for one byte, "\u{85}" for two, U+FFFD for one invalid
// byte), plus the note on a cut text's size.
void expect_log_excerpt(std::string_view excerpt);

}  // namespace moxtrellan::fuzz
