#pragma once
// What every collector kind shares about its settings: the one reader that turns an
// entry's `settings` into the kind's record, and the defaults that several kinds use.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "collector/traits.hpp"
#include "support/record_reader.hpp"

namespace moxtrellan::collector {

// The host a network service is looked for on when the settings name none.
inline constexpr const char* kDefaultHost = "127.0.0.1";

// Settings count as given only when they are an object with at least one key.
bool has_settings(const nlohmann::json& settings);

// What a kind does with settings that are not given (see has_settings).
class SettingsPolicy {
 public:
  enum class WhenAbsent { Defaults, Refuse, Read };

  // The kind runs on its defaults; the value is not looked at.
  static constexpr SettingsPolicy defaults_when_empty() { return {WhenAbsent::Defaults, {}}; }
  // A configuration error holding `message` exactly.
  static constexpr SettingsPolicy required(std::string_view message) { return {WhenAbsent::Refuse, message}; }
  // Read like any other value: the reader says what is missing or of the wrong type.
  static constexpr SettingsPolicy always_read() { return {WhenAbsent::Read, {}}; }

  constexpr WhenAbsent when_absent() const { return when_absent_; }
  constexpr std::string_view refusal() const { return refusal_; }

 private:
  constexpr SettingsPolicy(WhenAbsent when_absent, std::string_view refusal)
      : when_absent_(when_absent), refusal_(refusal) {}

  WhenAbsent when_absent_;
  std::string_view refusal_;
};

// The configuration error of settings that do not fit: "Invalid {label} config: {message}",
// or the reader's message alone when `label` is empty.
CollectorError invalid_settings(std::string_view label, std::string message);

// A kind's settings as its record T, read field by field from T's own defaults.
// `when_absent` is the value given under SettingsPolicy::defaults_when_empty(); it is T's
// defaults unless the kind takes them from elsewhere.
template <typename T>
Result<T> read_settings(const nlohmann::json& settings, std::string_view label, SettingsPolicy policy,
                        T when_absent = T{}) {
  if (!has_settings(settings)) {
    switch (policy.when_absent()) {
      case SettingsPolicy::WhenAbsent::Defaults: return when_absent;
      case SettingsPolicy::WhenAbsent::Refuse:
        return tl::unexpected(CollectorError::config(std::string(policy.refusal())));
      case SettingsPolicy::WhenAbsent::Read: break;
    }
  }
  auto read = support::read_record<T>(settings);
  if (!read) return tl::unexpected(invalid_settings(label, std::move(read.error().message)));
  return std::move(*read);
}

// The client time limit for a `timeout_seconds` setting. 0 is a zero limit, never "no
// limit": the client fails every request at once as timed out, whatever the link. Very
// large values are capped at a hundred years.
std::chrono::milliseconds request_timeout(std::uint64_t timeout_seconds);

}  // namespace moxtrellan::collector
