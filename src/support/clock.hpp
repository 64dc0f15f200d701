#pragma once
#include <chrono>

namespace moxtrellan::support {

// The two readings of time the agent takes: the wall clock (dates, log lines, command
// ages) and the monotonic clock (how long ago something was seen). Code that reads time
// is handed a clock, so that tests can set the time by hand.
class Clock {
 public:
  virtual std::chrono::system_clock::time_point system_now() const noexcept = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const noexcept = 0;

 protected:
  Clock() = default;
  Clock(const Clock&) = default;
  Clock& operator=(const Clock&) = default;
  // Never deleted through this type. Not virtual, so that the real clock has nothing to
  // destroy and stays usable by threads still logging while the process exits.
  ~Clock() = default;
};

// The operating system's clocks; valid for the whole life of the process.
const Clock& real_clock() noexcept;

}  // namespace moxtrellan::support
