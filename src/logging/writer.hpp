#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "logging/file.hpp"

namespace moxtrellan::logging {

// The background writer of the log file: a bounded queue of lines and one thread that
// owns the `LineWriter`. Emitting threads only enqueue; a line that does not fit is
// dropped and counted. The thread holds its own share of the state, so it may outlive
// this handle (it ends once the queued lines are written after stop()).
class LogFileWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;

  struct Options {
    std::size_t capacity = kDefaultCapacity;
    // Where stop() tells that it could not queue its request (standard output by default).
    ErrorSink notice;
  };

  // Starts the writer thread; the error is the message for standard error.
  static tl::expected<std::unique_ptr<LogFileWriter>, std::string> start(std::unique_ptr<LineWriter> out,
                                                                          Options options);
  static tl::expected<std::unique_ptr<LogFileWriter>, std::string> start(std::unique_ptr<LineWriter> out) {
    return start(std::move(out), Options{});
  }

  // Requests a stop without waiting.
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Never waits for the file. Drops the line when the queue is full or the writer stopped.
  void enqueue(std::string line) noexcept;

  // Waits at most `max_wait` until every line queued before the call has been written
  // and flushed. True when that happened in time.
  bool flush(std::chrono::milliseconds max_wait) noexcept;

  // Puts the stop request behind the queued lines, waiting at most `room_wait` for room
  // in the queue (without room it tells so and returns at once); then waits at most
  // `finish_wait` for the writer to write them and flush. Lines enqueued afterwards
  // are dropped. True when the writer finished in time.
  bool stop(std::chrono::milliseconds room_wait, std::chrono::milliseconds finish_wait) noexcept;

  std::uint64_t dropped_lines() const noexcept;

  struct Shared;
  explicit LogFileWriter(std::shared_ptr<Shared> shared);

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace moxtrellan::logging
