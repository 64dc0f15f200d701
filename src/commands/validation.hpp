#pragma once
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "commands/crypto.hpp"
#include "commands/records.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"
#include "support/uuid.hpp"

namespace moxtrellan::commands {

// Every command id met so far, with the monotonic moment it was first met. Entries an
// hour old or older are purged, but only while more than 500 entries are held.
class ReplayCache {
 public:
  static constexpr std::size_t kPurgeAbove = 500;
  static constexpr std::chrono::seconds kMaxAge{3600};

  // The clock must outlive the cache.
  explicit ReplayCache(const support::Clock& clock = support::real_clock());

  // True when the id was met before (nothing changes then); otherwise records it.
  bool check_and_record(const support::Uuid& id);
  std::size_t size() const;

 private:
  void purge(std::chrono::steady_clock::time_point now);

  const support::Clock& clock_;
  mutable std::mutex mutex_;
  std::unordered_map<support::Uuid, std::chrono::steady_clock::time_point> seen_;
};

// The text that the backend signs: id, server id, command type, canonical payload,
// issued_at and expires_at, joined by ":" (nothing escaped).
std::string signed_message(const AgentCommand& command);
// The same with the payload's canonical form already at hand.
std::string signed_message(const AgentCommand& command, std::string_view canonical_payload);

// Age in whole minutes: whole seconds truncated toward zero, divided by 60 truncated
// toward zero (119 s gives 1, -119 s gives -1).
std::int64_t whole_minutes(const support::TimeSpan& span);

// The longest allowed age: `minutes` as a span, clamped to the largest span that a
// count of milliseconds in a signed 64-bit integer can hold.
support::TimeSpan max_age_span(std::uint64_t minutes);

// Checks a command's time stamps against `now` and its signature against the command
// key, in that order; the first failure's text is returned.
tl::expected<void, std::string> validate_command(const AgentCommand& command, const CommandKey& key,
                                                 std::uint64_t max_command_age_minutes,
                                                 const support::UtcTime& now);

}  // namespace moxtrellan::commands
