/*
 * Tests how poll responses are read into commands, how a status report is written as compact JSON,
 * and how command-type text is mapped to a kind. Two helpers build one complete command object and
 * wrap it in a {"commands":[...]} body. Each test then changes that object, or its compact text,
 * so that exactly one rule is exercised. The reader accepts a command either as an object or as a
 * positional array, and it rewrites every accepted UUID spelling in one form. If any command, or
 * the envelope itself, breaks a rule, the whole answer is refused, and the error text names the
 * problem.
 */
#include "commands/records.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_text.hpp"
#include "support/uuid.hpp"

namespace moxtrellan::commands {
namespace {

// The hyphenated lower-case form that every accepted UUID spelling is expected to come back as
// through support::to_string.
const char* const kId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// Holds every field the reader requires. The id can be replaced to try other spellings. The
// signature is only checked for being carried through unchanged, so any 64-character text serves.
nlohmann::json command_json(const std::string& id = kId) {
  return {
      {"id", id},
      {"server_id", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {"command_type", "health_check"},
      {"payload", {{"b", 1}}},
      {"priority", 5},
      {"issued_at", "2026-03-01T08:15:30Z"},
      {"expires_at", "2026-03-01T09:15:30Z"},
      {"signature", std::string(64, 'a')},
  };
}

// Serializes compactly, so tests can locate a key with find() and insert extra text before it.
std::string poll_body(const nlohmann::json& command) {
  return support::to_compact(nlohmann::json{{"commands", nlohmann::json::array({command})}});
}

TEST(PollResponseReading, ReadsEveryFieldAndIgnoresUnknownKeys) {
  auto command = command_json();
  command["extra"] = "ignored";
  // next_poll and extra are keys the reader does not require; the answer must still be accepted
  // with them present.
  auto body = support::to_compact(nlohmann::json{{"commands", {command}}, {"next_poll", 30}});
  // Whitespace after the document is accepted, unlike the trailing text refused in
  // RefusesTheWholeAnswer.
  auto response = read_poll_response(body + " \n\t");
  ASSERT_TRUE(response) << response.error();
  ASSERT_EQ(response->commands.size(), 1u);
  const auto& c = response->commands[0];
  EXPECT_EQ(support::to_string(c.id), kId);
  EXPECT_EQ(support::to_string(c.server_id), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(c.command_type, "health_check");
  EXPECT_EQ(c.payload, (nlohmann::json{{"b", 1}}));
  EXPECT_EQ(c.priority, 5);
  EXPECT_EQ(c.issued_at, "2026-03-01T08:15:30Z");
  EXPECT_EQ(c.expires_at, "2026-03-01T09:15:30Z");
  EXPECT_EQ(c.signature, std::string(64, 'a'));

  // An empty commands array is a valid answer that yields no commands.
  auto empty = read_poll_response(R"({"commands":[]})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->commands.empty());
}

TEST(PollResponseReading, CommandInArrayFormIsReadInFieldOrder) {
  // In array form, position decides the field: id, server_id, command_type, payload, priority,
  // issued_at, expires_at, signature. Upper-case and unhyphenated UUIDs, a null payload and the
  // smallest i32 priority are all accepted here.
  const auto body = R"({"commands":[["3F2504E0-4F89-11D3-9A0C-0305E82C3301","6ba7b8109dad11d180b400c04fd430c8",
      "restart",null,-2147483648,"2026-03-01T08:15:30Z","2026-03-01T09:15:30Z","ab"]]})";
  auto response = read_poll_response(body);
  ASSERT_TRUE(response) << response.error();
  const auto& c = response->commands.at(0);
  EXPECT_EQ(support::to_string(c.id), kId);
  EXPECT_EQ(c.command_type, "restart");
  EXPECT_TRUE(c.payload.is_null());
  // This is the lower end of the i32 range; one below it is refused in RefusesTheWholeAnswer.
  EXPECT_EQ(c.priority, -2147483648);
  EXPECT_EQ(c.signature, "ab");
}

TEST(PollResponseReading, UuidTextFormsAreWrittenBackHyphenatedLowerCase) {
  // Upper-case, braced, urn-prefixed and unhyphenated spellings must all read as the same id.
  for (const std::string form : {
           "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
           "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}",
           "urn:uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301",
           "3f2504e04f8911d39a0c0305e82c3301",
       }) {
    auto response = read_poll_response(poll_body(command_json(form)));
    ASSERT_TRUE(response) << form << ": " << response.error();
    EXPECT_EQ(support::to_string(response->commands.at(0).id), kId) << form;
  }
}

TEST(PollResponseReading, RefusesTheWholeAnswer) {
  struct Case {
    const char* name;
    std::string body;
    std::string error_part;
  };
  // with replaces one field of the valid command and without removes one, so each case differs
  // from good in that field alone.
  auto with = [](const char* key, nlohmann::json value) {
    auto c = command_json();
    c[key] = std::move(value);
    return poll_body(c);
  };
  auto without = [](const char* key) {
    auto c = command_json();
    c.erase(key);
    return poll_body(c);
  };
  // The first command is valid, so the "1.5" in the error must come from the second. One bad
  // command therefore refuses the whole answer.
  auto two_commands_second_bad = [&] {
    auto bad = command_json();
    bad["priority"] = 1.5;
    return support::to_compact(nlohmann::json{{"commands", {command_json(), bad}}});
  };
  const std::string good = poll_body(command_json());
  std::string duplicate_type = good;
  // A second command_type key can only be made by editing the text, because a json object cannot
  // hold the same key twice.
  duplicate_type.insert(duplicate_type.find("\"command_type\""), R"("command_type":"restart",)");
  // Nests 129 arrays, which this test expects to exceed the reader's depth limit.
  std::string nested_deep(129, '[');
  nested_deep += std::string(129, ']');

  // Where error_part is empty the case only requires a refusal, because find("") always returns 0.
  const Case cases[] = {
      {"no commands key", "{}", "missing field `commands`"},
      {"missing payload", without("payload"), "missing field `payload`"},
      {"missing signature", without("signature"), "missing field `signature`"},
      {"priority above i32", with("priority", 2147483648LL), "2147483648"},
      {"priority below i32", with("priority", -2147483649LL), "-2147483649"},
      {"priority float", with("priority", 1.5), "1.5"},
      {"priority text", with("priority", "5"), "invalid type"},
      {"bad uuid length", with("id", "3f2504e0-4f89-11d3-9a0c"), "UUID parsing failed: "},
      {"bad uuid digit", with("server_id", "3f2504e0-4f89-11d3-9a0c-0305e82c330g"), "UUID parsing failed: "},
      {"one bad command of two", two_commands_second_bad(), "1.5"},
      {"known key twice", duplicate_type, "duplicate field `command_type`"},
      {"commands twice", R"({"commands":[],"commands":[]})", "duplicate field `commands`"},
      {"trailing text", good + " x", ""},
      {"second document", good + good, ""},
      {"non-finite number", R"({"commands":[],"n":1e400})", ""},
      {"too deep", R"({"commands":[],"n":)" + nested_deep + "}", ""},
      {"not an object", "[1]", ""},
      {"empty body", "", ""},
  };
  for (const auto& c : cases) {
    auto response = read_poll_response(c.body);
    ASSERT_FALSE(response) << c.name;
    EXPECT_NE(response.error().find(c.error_part), std::string::npos) << c.name << ": " << response.error();
  }
}

TEST(PollResponseReading, UnknownKeysMayRepeatAndPayloadMayBeNull) {
  std::string body = poll_body(command_json());
  // Unknown keys may repeat; only repeated known keys, such as command_type, are refused.
  body.insert(body.find("\"id\""), R"("x":1,"x":2,)");
  EXPECT_TRUE(read_poll_response(body)) << body;

  auto command = command_json();
  command["payload"] = nullptr;
  auto response = read_poll_response(poll_body(command));
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(response->commands.at(0).payload.is_null());

  // A repeated key inside the payload is the payload's own business.
  command["payload"] = {{"a", 1}};
  body = poll_body(command);
  // Puts a duplicate "a" inside the payload. The payload is taken as a value and is not checked
  // for duplicate keys.
  body.insert(body.find("\"a\":1"), R"("a":0,)");
  EXPECT_TRUE(read_poll_response(body)) << body;
}

TEST(StatusReportText, IsCompactWithNullForNoMessage) {
  // A missing message is written as null rather than left out. The quote, newline and backslash in
  // the third case must come out JSON-escaped.
  EXPECT_EQ(to_json_text({CommandStatus::Executing, std::nullopt}), R"({"status":"executing","message":null})");
  EXPECT_EQ(to_json_text({CommandStatus::Failed, "Command has expired"}),
            R"({"status":"failed","message":"Command has expired"})");
  EXPECT_EQ(to_json_text({CommandStatus::Completed, "a \"b\"\n\\"}),
            R"({"status":"completed","message":"a \"b\"\n\\"})");
  // display_name gives a capitalized name, separate from the lower-case JSON text.
  EXPECT_EQ(display_name(CommandStatus::Completed), "Completed");
}

TEST(CommandTypeDecision, IsExactAndCaseSensitive) {
  const std::pair<const char*, CommandKind> cases[] = {
      {"update", CommandKind::Update},
      {"restart", CommandKind::Restart},
      {"health_check", CommandKind::HealthCheck},
      {"configure_nginx", CommandKind::ConfigureNginx},
      {"configure_mysql", CommandKind::ConfigureMysql},
      {"configure_phpfpm", CommandKind::ConfigurePhpfpm},
      {"Restart", CommandKind::Unknown},
      {"restart ", CommandKind::Unknown},
      {"reboot", CommandKind::Unknown},
      {"", CommandKind::Unknown},
  };
  for (const auto& [text, kind] : cases) {
    // from_text keeps the original text even when the kind is Unknown, including for the empty
    // string.
    const auto type = CommandType::from_text(text);
    EXPECT_EQ(type.kind, kind) << text;
    EXPECT_EQ(type.text, text);
  }
}

}  // namespace
}  // namespace moxtrellan::commands
