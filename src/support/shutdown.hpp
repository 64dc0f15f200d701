#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace moxtrellan {

// The shutdown flag: one sending side, any number of receivers. A receiver's wait
// ends when the flag has been set, or when the sending side is gone without setting it;
// both mean "stop".
class ShutdownFlag {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
    bool closed = false;
    // Requested together with `set` or `closed`, for those who cannot wait on the flag
    // (a request under way looks at it while it waits for its peer).
    std::stop_source stop;
  };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    void send();

   private:
    void close();
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Waits up to `timeout`. True when the flag says stop (set or closed), false on timeout.
    bool wait_for(std::chrono::nanoseconds timeout) const;
    bool stop_requested() const;
    // A token whose stop is requested when the flag says stop.
    std::stop_token stop_token() const;

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create();
};

using ShutdownSender = ShutdownFlag::Sender;
using ShutdownReceiver = ShutdownFlag::Receiver;

// Seconds from configuration as a wait, clamped so that no arithmetic overflows.
std::chrono::nanoseconds seconds_to_wait(std::uint64_t seconds);

// Installs the SIGINT and SIGTERM handlers and starts the listener thread, which sets the
// flag on the first signal and then drops the sender. Later signals are ignored. If the
// handlers cannot be installed the listener reports it on standard error and drops the
// sender without setting the flag.
void spawn_shutdown_listener(ShutdownSender sender);

}  // namespace moxtrellan
