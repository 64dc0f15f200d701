#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxtrellan::collector::system {

// The text without leading and trailing white space (Unicode White_Space; the text is UTF-8).
std::string_view trim_whitespace(std::string_view text);

// The non-empty pieces between runs of white space (Unicode White_Space).
std::vector<std::string_view> split_whitespace(std::string_view text);

// The lines of a text, without their "\n" (a last line without one included).
std::vector<std::string_view> split_lines(std::string_view text);

// Only ASCII blanks, tabs and newlines separate fields: for kernel files.
std::vector<std::string_view> split_fields(std::string_view text);

// An unsigned decimal number: an optional "+", then digits only, within range.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Not empty, ASCII digits only (the names of process entries under /proc).
bool all_digits(std::string_view text);

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

}  // namespace moxtrellan::collector::system
