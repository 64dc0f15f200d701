#pragma once
#include <span>
#include <string_view>

#include "support/json_text.hpp"

namespace moxtrellan::commands {

// Whether a key given twice in a poll answer is a known field: "commands" in the answer
// object, or one of a command's eight keys in a command object (an element of the command
// list, which is the answer's "commands" member or, for an answer given as an array, its
// first element). Unknown keys, and keys inside a payload, may repeat.
bool is_duplicate_field(std::span<const support::PathStep> path, std::string_view key);

}  // namespace moxtrellan::commands
