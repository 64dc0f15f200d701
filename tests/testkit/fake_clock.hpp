#pragma once
#include <atomic>
#include <chrono>

#include "support/clock.hpp"

namespace moxtrellan::testkit {

// A clock the test moves by hand; readable from any thread while the test moves it.
class FakeClock final : public support::Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point system = {}) : system_(system) {}

  std::chrono::system_clock::time_point system_now() const noexcept override { return system_.load(); }
  std::chrono::steady_clock::time_point steady_now() const noexcept override { return steady_.load(); }

  // Moves both readings; a negative step turns them back.
  void advance(std::chrono::nanoseconds step) {
    system_.store(system_.load() + step);
    steady_.store(steady_.load() + step);
  }

 private:
  std::atomic<std::chrono::system_clock::time_point> system_;
  std::atomic<std::chrono::steady_clock::time_point> steady_{};
};

}  // namespace moxtrellan::testkit
