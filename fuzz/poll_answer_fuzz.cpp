// A poll answer from the backend: it reads as commands or fails with a message; each
// command is validated against a fixed key and time, and the status report that would
// carry the outcome reads back as JSON.
#include <cstddef>
#include <cstdint>

#include "commands/crypto.hpp"
#include "commands/records.hpp"
#include "commands/validation.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "kit/quiet_logging.hpp"
#include "support/json_text.hpp"
#include "support/rfc3339.hpp"

using namespace moxtrellan;
using namespace moxtrellan::commands;

namespace {

// The key of the signed seed answers: the one derived from this API key.
constexpr std::string_view kApiKey = "fuzz-api-key";
// "Now" for the seeds: 2026-03-01T08:15:30Z.
constexpr support::UtcTime kNow{1772352930, 0};

void expect_report_reads_back(const StatusReport& report) {
  const auto text = to_json_text(report);
  auto value = support::parse_json(text);
  if (!value) fuzz::fail("a status report does not read back as JSON", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enable_quiet_logging();
  static const CommandKey key = *derive_command_key(kApiKey);
  auto answer = read_poll_response(fuzz::as_text(data, size));
  if (!answer) {
    expect_report_reads_back({CommandStatus::Failed, answer.error()});
    return 0;
  }
  ReplayCache replays;
  for (const auto& command : answer->commands) {
    (void)replays.check_and_record(command.id);
    const auto type = CommandType::from_text(command.command_type);
    fuzz::check(type.text == command.command_type, "the command type text changed");
    (void)signed_message(command);
    for (const std::uint64_t max_age : {std::uint64_t{30}, std::uint64_t{0}, ~std::uint64_t{0}}) {
      auto valid = validate_command(command, key, max_age, kNow);
      expect_report_reads_back({valid ? CommandStatus::Completed : CommandStatus::Failed,
                                valid ? std::nullopt : std::optional<std::string>(valid.error())});
    }
  }
  return 0;
}
