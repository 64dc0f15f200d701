#pragma once
// Broken configuration documents that hold URL passwords in many written forms, and the
// passwords that a URL reader takes from a text: for the check that an error report about a
// document never shows a password that the document holds.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

namespace moxtrellan::fuzz {

// The letters that passwords are made of, beside a few other characters. No text of the
// agent's or of the document around them holds three of them in a row.
inline constexpr std::string_view kPasswordLetters = "QXZJKVW";

struct UrlDocument {
  std::string text;
  // Where the strings that hold the URLs open in `text`.
  std::vector<std::size_t> strings;
};

// A document of a few statements, each with a string that holds a URL with a password: as a
// value (of the right type or not, in an array, in an inline table), as a quoted key, in a table
// header, or as a key given twice. Each string is basic or literal, one- or multi-line, with
// any character written as an escape where TOML allows it, lines continued by a line-ending
// backslash, CRLF lines; some statements are broken (text after the value, a bad escape, the
// closing quotes left out, a key missing).
UrlDocument write_url_document(FuzzedDataProvider& input);

// Every password that libcurl's URL reader takes from a URL that starts in `text`, as the
// range of `text` it stands in.
struct TextRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::vector<TextRange> url_passwords(std::string_view text);

}  // namespace moxtrellan::fuzz
