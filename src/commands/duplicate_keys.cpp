#include "commands/duplicate_keys.hpp"

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace moxtrellan::commands {

namespace {

constexpr std::array<std::string_view, 8> kCommandKeys = {
    "id", "server_id", "command_type", "payload", "priority", "issued_at", "expires_at", "signature",
};

// What a container is within the poll answer.
enum class Role : std::uint8_t {
  Answer,       // the answer as an object
  AnswerArray,  // the answer in array form: its first element is the command list
  CommandList,
  Command,  // a command as an object
  Other,
};

// A SAX pass of nlohmann's parser that follows the answer's structure and notes the
// first known key met twice within the same object. nlohmann's own objects keep only
// the last value of a repeated key, so this cannot be seen on the parsed value.
class DuplicateFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> duplicate;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& key) override {
    Frame& frame = stack_.back();
    frame.key = key;
    if (!is_known(frame.role, key)) return true;
    if (!frame.seen.insert(key).second) {
      duplicate = key;
      return false;  // stop: the first duplicate decides
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    Role role;
    std::set<std::string, std::less<>> seen;
    std::string key;
    std::size_t index = 0;
  };

  static bool is_known(Role role, std::string_view key) {
    if (role == Role::Answer) return key == "commands";
    if (role == Role::Command) {
      for (const auto known : kCommandKeys) {
        if (key == known) return true;
      }
    }
    return false;
  }

  // The role of a container that starts as the next value of the current one.
  Role child_role(bool is_object) const {
    if (stack_.empty()) return is_object ? Role::Answer : Role::AnswerArray;
    const Frame& parent = stack_.back();
    switch (parent.role) {
      case Role::Answer:
        return !is_object && parent.key == "commands" ? Role::CommandList : Role::Other;
      case Role::AnswerArray:
        return !is_object && parent.index == 0 ? Role::CommandList : Role::Other;
      case Role::CommandList:
        return is_object ? Role::Command : Role::Other;
      default:
        return Role::Other;
    }
  }

  bool value() {
    if (!stack_.empty()) ++stack_.back().index;
    return true;
  }

  bool open(bool is_object) {
    stack_.push_back(Frame{child_role(is_object), {}, {}, 0});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return value();
  }

  std::vector<Frame> stack_;
};

}  // namespace

std::optional<std::string> find_duplicate_field(std::string_view poll_text) {
  DuplicateFinder finder;
  try {
    nlohmann::json::sax_parse(poll_text, &finder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    // Not JSON: the reader reports that.
  }
  return finder.duplicate;
}

}  // namespace moxtrellan::commands
