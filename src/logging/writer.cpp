/*
 * A bounded producer-consumer queue for log lines. enqueue appends under one mutex, and a single
 * detached thread (run_writer) pops lines, writes and flushes them outside the lock. flush and
 * stop wait on condition variables until progress counters in Shared advance. Shared is owned by
 * both the handle and the thread, so the thread can keep writing after the handle is destroyed.
 */
#include "logging/writer.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace moxtrellan::logging {

struct LogFileWriter::Shared {
  std::unique_ptr<LineWriter> out;  // touched by the writer thread only
  std::size_t capacity = kDefaultCapacity;
  ErrorSink notice;

  std::mutex mutex;
  std::condition_variable work;      // a line or the stop request arrived
  std::condition_variable room;      // a line left the queue
  std::condition_variable progress;  // lines were written and flushed, or the writer ended
  std::deque<std::string> queue;
  std::uint64_t enqueued = 0;  // lines accepted so far
  std::uint64_t written = 0;   // lines written and flushed so far
  // Count of flush() callers now waiting; while it is nonzero the writer flushes after every line.
  std::size_t flush_waiters = 0;
  std::size_t room_waiters = 0;
  bool closed = false;          // no more lines are accepted
  bool stop_requested = false;  // the writer ends once the queue is empty
  bool finished = false;
  // Atomic so that dropped_lines can read it without taking the mutex.
  std::atomic<std::uint64_t> dropped{0};
};

namespace {

void write_to_stdout(std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

void run_writer(const std::shared_ptr<LogFileWriter::Shared>& shared) {
  auto& s = *shared;
  std::unique_lock lock(s.mutex);
  // Lines are popped in enqueue order, so after N pops the first N accepted lines have been
  // handled; storing taken in written is what flush() compares its target with.
  std::uint64_t taken = 0;
  try {
    for (;;) {
      s.work.wait(lock, [&] { return !s.queue.empty() || s.stop_requested; });
      // The loop ends only once stop is requested and the queue is empty, so every queued line is
      // written first.
      if (s.queue.empty()) break;
      std::string line = std::move(s.queue.front());
      s.queue.pop_front();
      ++taken;
      // Flushing only when the queue drains or a flush() waits batches bursts: 1,000 lines queued
      // together cost one flush, not 1,000.
      const bool flush_now = s.queue.empty() || s.flush_waiters > 0;
      const bool wake_room = s.room_waiters > 0;
      // File I/O runs without the mutex, so emitting threads are not held up by a slow write.
      lock.unlock();
      if (wake_room) s.room.notify_all();
      s.out->write(line);
      if (flush_now) s.out->flush();
      lock.lock();
      if (flush_now) {
        s.written = taken;
        s.progress.notify_all();
      }
    }
    lock.unlock();
    s.out->flush();
    lock.lock();
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
  }
  s.written = taken;
  s.finished = true;
  s.closed = true;
  s.progress.notify_all();
}

}  // namespace

LogFileWriter::LogFileWriter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

tl::expected<std::unique_ptr<LogFileWriter>, std::string> LogFileWriter::start(std::unique_ptr<LineWriter> out,
                                                                                Options options) {
  auto shared = std::make_shared<Shared>();
  shared->out = std::move(out);
  shared->capacity = options.capacity;
  // An empty sink falls back to writing the notice raw to standard output.
  shared->notice = options.notice ? std::move(options.notice) : ErrorSink(write_to_stdout);
  try {
    // The lambda copies the shared_ptr, giving the thread its own ownership of the state.
    std::thread([shared] { run_writer(shared); }).detach();
  } catch (const std::system_error& e) {
    return tl::unexpected(fmt::format("failed to start the log writer thread: {}", e.what()));
  }
  return std::make_unique<LogFileWriter>(std::move(shared));
}

LogFileWriter::~LogFileWriter() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->stop_requested = true;
  }
  shared_->work.notify_one();
}

void LogFileWriter::enqueue(std::string line) noexcept {
  auto& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    // capacity counts lines, not bytes.
    if (s.closed || s.queue.size() >= s.capacity) {
      s.dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    try {
      s.queue.push_back(std::move(line));
    } catch (...) {
      s.dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    ++s.enqueued;
  }
  s.work.notify_one();
}

bool LogFileWriter::flush(std::chrono::milliseconds max_wait) noexcept {
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  // The target is fixed at the count accepted so far, so lines enqueued later do not lengthen this
  // wait.
  const std::uint64_t target = s.enqueued;
  ++s.flush_waiters;
  const bool done = s.progress.wait_for(lock, max_wait, [&] { return s.written >= target || s.finished; });
  --s.flush_waiters;
  // finished can end the wait early, so written is checked again: a writer that ended with lines
  // still pending yields false.
  return done && s.written >= target;
}

bool LogFileWriter::stop(std::chrono::milliseconds room_wait, std::chrono::milliseconds finish_wait) noexcept {
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  // A repeated stop() skips queuing the request and only waits for the finish.
  if (!s.stop_requested) {
    // The stop request takes a place in the queue like a line.
    ++s.room_waiters;
    // The writer signals room only while room_waiters is nonzero, which is why it is raised before
    // waiting.
    const bool room = s.room.wait_for(lock, room_wait, [&] { return s.queue.size() < s.capacity || s.finished; });
    --s.room_waiters;
    // closed is set even when no room appeared, so enqueue drops every line from here on.
    s.closed = true;
    if (!room) {
      lock.unlock();
      try {
        s.notice("Failed to send shutdown signal to logging worker: the queue stayed full");
      } catch (...) {
      }
      return false;
    }
    s.stop_requested = true;
    s.work.notify_one();
  }
  return s.progress.wait_for(lock, finish_wait, [&] { return s.finished; });
}

std::uint64_t LogFileWriter::dropped_lines() const noexcept {
  return shared_->dropped.load(std::memory_order_relaxed);
}

}  // namespace moxtrellan::logging
