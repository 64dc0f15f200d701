#include "commands/duplicate_keys.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace moxtrellan::commands {

namespace {

constexpr std::array<std::string_view, 8> kCommandKeys = {
    "id", "server_id", "command_type", "payload", "priority", "issued_at", "expires_at", "signature",
};

bool is_index(const std::string& step) {
  return !step.empty() && std::all_of(step.begin(), step.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the object at `path` is a command: an element of the command list, which is the
// answer's "commands" member or, for an answer given as an array, its first element.
bool is_command_object(const nlohmann::json& answer, const std::vector<std::string>& path) {
  const std::string_view list = answer.is_array() ? "0" : "commands";
  return path.size() == 2 && path[0] == list && is_index(path[1]);
}

}  // namespace

std::optional<std::string> find_duplicate_field(const nlohmann::json& answer,
                                                const std::vector<support::RepeatedKey>& repeated) {
  for (const auto& [path, key] : repeated) {
    if (path.empty() && key == "commands") return key;
    if (is_command_object(answer, path) && std::find(kCommandKeys.begin(), kCommandKeys.end(), key) != kCommandKeys.end()) {
      return key;
    }
  }
  return std::nullopt;
}

}  // namespace moxtrellan::commands
