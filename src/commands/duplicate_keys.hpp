#pragma once
#include <optional>
#include <string>
#include <vector>

#include "support/json_text.hpp"

namespace moxtrellan::commands {

// The first known field given twice in a poll answer, in document order: "commands" in the
// answer object, or one of a command's eight keys in a command object (the answer may also
// be an array whose first element is the command list). Unknown keys may repeat.
// `answer` is the parsed answer, `repeated` the keys the reader noted in it.
std::optional<std::string> find_duplicate_field(const nlohmann::json& answer,
                                                const std::vector<support::RepeatedKey>& repeated);

}  // namespace moxtrellan::commands
