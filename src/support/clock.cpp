/*
 * Provides the real Clock as one stateless constinit static object that reads std::chrono's system
 * and steady clocks.
 */
#include "support/clock.hpp"

#include <type_traits>

namespace moxtrellan::support {

namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() const noexcept override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const noexcept override {
    return std::chrono::steady_clock::now();
  }
};

// No destructor runs at exit, so threads still logging can use it.
static_assert(std::is_trivially_destructible_v<RealClock>);

}  // namespace

const Clock& real_clock() noexcept {
  static constinit const RealClock clock;
  return clock;
}

}  // namespace moxtrellan::support
