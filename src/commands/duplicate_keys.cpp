/*
 * Decides which repeated keys in a poll answer are rejected, judged by the key's path from the
 * answer's root.
 */
#include "commands/duplicate_keys.hpp"

#include <algorithm>
#include <array>

namespace moxtrellan::commands {

namespace {

constexpr std::array<std::string_view, 8> kCommandKeys = {
    "id", "server_id", "command_type", "payload", "priority", "issued_at", "expires_at", "signature",
};

bool is_command_list(const support::PathStep& step) {
  return step.is_member("commands") || (step.in_array && step.index == 0);
}

}  // namespace

bool is_duplicate_field(std::span<const support::PathStep> path, std::string_view key) {
  if (path.empty()) return key == "commands";
  // Path ["commands", element 3] with key "priority" counts. A payload's keys sit at least three
  // steps deep, so they never count.
  return path.size() == 2 && is_command_list(path[0]) && path[1].in_array &&
         std::find(kCommandKeys.begin(), kCommandKeys.end(), key) != kCommandKeys.end();
}

}  // namespace moxtrellan::commands
