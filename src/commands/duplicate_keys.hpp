#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace moxtrellan::commands {

// The first known key given twice in a poll answer, in document order: "commands" in
// the answer object, or one of a command's eight keys in a command object. Unknown keys
// may repeat. Nothing when there is none or the text is not JSON (the reader reports that).
std::optional<std::string> find_duplicate_field(std::string_view poll_text);

}  // namespace moxtrellan::commands
