/*
 * Guards remote commands before they run: a replay cache remembers each command id with the
 * monotonic moment it was first met, and validate_command checks a command's age, its expiry and
 * then its signature. The age test compares the span since issued_at with max_age_span, and the
 * signature test rebuilds the signed text with signed_message and compares a computed signature
 * with the received one. The cache's map is shared state, so every read and write of it, including
 * purge, happens under its mutex.
 */
#include "commands/validation.hpp"

#include <limits>

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "support/json_text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::commands {

ReplayCache::ReplayCache(const support::Clock& clock) : clock_(clock) {}

bool ReplayCache::check_and_record(const support::Uuid& id) {
  std::lock_guard lock(mutex_);
  const auto now = clock_.steady_now();
  // Purging runs before the lookup, so an id whose entry was just purged for age is recorded again
  // as new.
  if (seen_.size() > kPurgeAbove) purge(now);
  if (seen_.contains(id)) return true;
  seen_.emplace(id, now);
  return false;
}

std::size_t ReplayCache::size() const {
  std::lock_guard lock(mutex_);
  return seen_.size();
}

void ReplayCache::purge(std::chrono::steady_clock::time_point now) {
  // An entry stamped later than now, which an injected clock could produce, is never purged.
  std::erase_if(seen_, [now](const auto& entry) {
    // A moment after the current reading counts as age 0.
    return entry.second <= now && now - entry.second >= kMaxAge;
  });
}

std::string signed_message(const AgentCommand& command) {
  return signed_message(command, support::canonical_json(command.payload));
}

std::string signed_message(const AgentCommand& command, std::string_view canonical_payload) {
  return fmt::format("{}:{}:{}:{}:{}:{}", support::to_string(command.id), support::to_string(command.server_id),
                     command.command_type, canonical_payload, command.issued_at, command.expires_at);
}

std::int64_t whole_minutes(const support::TimeSpan& span) { return span.whole_seconds() / 60; }

support::TimeSpan max_age_span(std::uint64_t minutes) {
  constexpr std::int64_t kMaxMillis = std::numeric_limits<std::int64_t>::max();
  // The largest minute count whose milliseconds still fit in a signed 64-bit integer; larger
  // counts get that many milliseconds, split into whole seconds and a nanosecond remainder.
  constexpr auto kMaxMinutes = static_cast<std::uint64_t>(kMaxMillis / 60'000);
  if (minutes > kMaxMinutes) {
    return support::TimeSpan{kMaxMillis / 1000, static_cast<std::uint32_t>(kMaxMillis % 1000) * 1'000'000};
  }
  // Cannot overflow, since minutes is at most kMaxMinutes here.
  return support::TimeSpan::from_seconds(static_cast<std::int64_t>(minutes) * 60);
}

tl::expected<void, std::string> validate_command(const AgentCommand& command, const CommandKey& key,
                                                 std::uint64_t max_command_age_minutes,
                                                 const support::UtcTime& now) {
  const std::string id = support::to_string(command.id);

  const auto issued_at = support::parse_rfc3339(command.issued_at);
  if (!issued_at) return tl::unexpected(fmt::format("Invalid issued_at timestamp: {}", issued_at.error()));

  // A future issued_at gives a negative age, which never exceeds the limit. With a 30-minute
  // limit, an age of 30 min 59 s is refused, although its message reads "issued 30 minutes ago
  // (max: 30)".
  const support::TimeSpan age = now - *issued_at;
  const std::int64_t age_minutes = whole_minutes(age);
  log_debug(targets::kPoller, "Command {} validation: issued_at={}, age={}min, max_age={}min", id,
            support::log_excerpt(command.issued_at), age_minutes, max_command_age_minutes);
  if (age > max_age_span(max_command_age_minutes)) {
    return tl::unexpected(
        fmt::format("Command too old: issued {} minutes ago (max: {})", age_minutes, max_command_age_minutes));
  }

  const auto expires_at = support::parse_rfc3339(command.expires_at);
  if (!expires_at) return tl::unexpected(fmt::format("Invalid expires_at timestamp: {}", expires_at.error()));
  // Only a moment strictly after expires_at fails; equal passes.
  if (now > *expires_at) return tl::unexpected(std::string("Command has expired"));

  // Computed once, then used for both the log line and the signed text.
  const std::string canonical_payload = support::canonical_json(command.payload);
  log_debug(targets::kPoller, "Verifying signature for command {}: type={}, payload={}", id,
            support::log_excerpt(command.command_type), support::log_excerpt(canonical_payload));
  // Keys are signed unescaped, so a key holding a quote or a backslash could make one
  // signed text stand for two payloads: such a payload is refused, whatever its signature.
  if (const std::string* ambiguous = support::first_ambiguous_key(command.payload)) {
    std::string shown;
    support::append_json_string(shown, support::log_excerpt(*ambiguous));
    log_error(targets::kPoller,
              "Signature verification failed for command {}: the payload key {} holds a double quote, a backslash "
              "or a control character, so its signed form is ambiguous",
              id, shown);
    return tl::unexpected(std::string("Invalid signature"));
  }
  const auto expected = compute_signature(key, signed_message(command, canonical_payload));
  // A failure to compute is reported apart from a mismatch, so the two can be told apart in the
  // returned text.
  if (!expected) return tl::unexpected(fmt::format("Signature could not be computed: {}", expected.error()));
  if (!verify_signature(*expected, command.signature)) {
    log_error(targets::kPoller, "Signature verification failed for command {}. Expected payload: {}", id,
              support::log_excerpt(canonical_payload));
    return tl::unexpected(std::string("Invalid signature"));
  }
  log_debug(targets::kPoller, "Command {} signature verified successfully", id);
  return {};
}

}  // namespace moxtrellan::commands
