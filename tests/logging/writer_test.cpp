/*
 * Tests LogFileWriter, which takes lines from enqueue into a bounded queue and writes them on its
 * own thread through a LineWriter. FakeFile records lines into a shared Recorder and can block
 * inside its first write until release. That lets a test stall the writer thread at a known point
 * and fill the queue behind it. Started builds a writer with a chosen capacity and notice
 * callback, and releases any held write on destruction so the writer thread can finish.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "logging/writer.hpp"

namespace moxtrellan::logging {
namespace {

using namespace std::chrono_literals;

// What the fake file saw; the test can hold the writer thread inside its first write.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  // This is the line count at the most recent flush, which shows what flush and stop had written
  // out.
  std::size_t lines_at_last_flush = 0;
  bool hold_first_write = false;
  bool inside_first_write = false;

  void release() {
    std::lock_guard lock(mutex);
    hold_first_write = false;
    changed.notify_all();
  }
  bool wait_inside_first_write() {
    std::unique_lock lock(mutex);
    // The wait is bounded so a writer that never writes fails the test instead of hanging it.
    return changed.wait_for(lock, 10s, [&] { return inside_first_write; });
  }
};

class FakeFile final : public LineWriter {
 public:
  explicit FakeFile(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
  void write(std::string_view line) override {
    std::unique_lock lock(recorder_->mutex);
    if (recorder_->lines.empty()) {
      recorder_->inside_first_write = true;
      recorder_->changed.notify_all();
      // The condition wait gives up the mutex while blocked, so release can take it and wake this
      // thread.
      recorder_->changed.wait(lock, [&] { return !recorder_->hold_first_write; });
    }
    recorder_->lines.emplace_back(line);
  }
  void flush() override {
    std::lock_guard lock(recorder_->mutex);
    recorder_->lines_at_last_flush = recorder_->lines.size();
  }

 private:
  std::shared_ptr<Recorder> recorder_;
};

struct Started {
  // The recorder is shared because the writer owns the FakeFile while the test also reads the
  // recorder.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::vector<std::string> notices;
  std::unique_ptr<LogFileWriter> writer;

  explicit Started(bool hold, std::size_t capacity = LogFileWriter::kDefaultCapacity) {
    recorder->hold_first_write = hold;
    LogFileWriter::Options options;
    options.capacity = capacity;
    options.notice = [this](std::string_view text) { notices.emplace_back(text); };
    auto started = LogFileWriter::start(std::make_unique<FakeFile>(recorder), std::move(options));
    if (!started) throw std::runtime_error(started.error());
    writer = std::move(*started);
  }
  // Release runs before the members are destroyed, so a writer thread held in its first write can
  // finish before the writer itself is torn down.
  ~Started() { recorder->release(); }
};

TEST(LogFileWriter, FullQueueDropsNewLinesAndNeverBlocks) {
  Started s(/*hold=*/true);
  s.writer->enqueue("first\n");
  // The first line has left the queue, so the queue then holds the default 128,000 lines and the
  // last 5 of 128,005 are dropped.
  ASSERT_TRUE(s.recorder->wait_inside_first_write());
  // The writer is stalled: the queue takes 128,000 lines, the rest are dropped at once.
  for (int i = 0; i < 128'005; ++i) s.writer->enqueue("line " + std::to_string(i) + "\n");
  EXPECT_EQ(s.writer->dropped_lines(), 5u);

  s.recorder->release();
  EXPECT_TRUE(s.writer->stop(100ms, 30s));
  std::lock_guard lock(s.recorder->mutex);
  // That is "first" plus the 128,000 queued lines, all covered by the flush made when stopping.
  ASSERT_EQ(s.recorder->lines.size(), 128'001u);
  EXPECT_EQ(s.recorder->lines[1], "line 0\n");
  EXPECT_EQ(s.recorder->lines.back(), "line 127999\n");
  EXPECT_EQ(s.recorder->lines_at_last_flush, 128'001u);
}

TEST(LogFileWriter, FlushWaitsForTheQueuedLines) {
  Started s(/*hold=*/false);
  for (int i = 0; i < 1000; ++i) s.writer->enqueue("line\n");
  EXPECT_TRUE(s.writer->flush(30s));
  {
    std::lock_guard lock(s.recorder->mutex);
    EXPECT_EQ(s.recorder->lines_at_last_flush, 1000u);
  }
  // A second flush with nothing new queued succeeds as well.
  EXPECT_TRUE(s.writer->flush(30s));  // nothing queued: at once
}

TEST(LogFileWriter, FlushGivesUpWhileTheWriterIsStalled) {
  Started s(/*hold=*/true);
  s.writer->enqueue("first\n");
  ASSERT_TRUE(s.recorder->wait_inside_first_write());
  s.writer->enqueue("second\n");
  // The held first write keeps "second" unwritten, so a 20 ms flush times out and returns false.
  EXPECT_FALSE(s.writer->flush(20ms));
  s.recorder->release();
  EXPECT_TRUE(s.writer->flush(30s));
}

TEST(LogFileWriter, StopWritesQueuedLinesThenDropsLaterOnes) {
  Started s(/*hold=*/true);
  s.writer->enqueue("a\n");
  ASSERT_TRUE(s.recorder->wait_inside_first_write());
  s.writer->enqueue("b\n");
  s.writer->enqueue("c\n");
  s.recorder->release();
  EXPECT_TRUE(s.writer->stop(100ms, 30s));
  s.writer->enqueue("late\n");
  // An enqueue after stop counts as a dropped line instead of being written.
  EXPECT_EQ(s.writer->dropped_lines(), 1u);
  std::lock_guard lock(s.recorder->mutex);
  EXPECT_EQ(s.recorder->lines, (std::vector<std::string>{"a\n", "b\n", "c\n"}));
  EXPECT_EQ(s.recorder->lines_at_last_flush, 3u);
  EXPECT_TRUE(s.notices.empty());
}

TEST(LogFileWriter, StopWithoutRoomInTheQueueTellsAndReturns) {
  Started s(/*hold=*/true, /*capacity=*/2);
  s.writer->enqueue("a\n");
  ASSERT_TRUE(s.recorder->wait_inside_first_write());
  s.writer->enqueue("b\n");
  s.writer->enqueue("c\n");
  // With capacity 2, "b" and "c" fill the queue while "a" is held. The shutdown signal cannot be
  // queued within 10 ms, so stop returns false and gives one notice instead of blocking.
  EXPECT_FALSE(s.writer->stop(10ms, 30s));
  ASSERT_EQ(s.notices.size(), 1u);
  EXPECT_EQ(s.notices[0], "Failed to send shutdown signal to logging worker: the queue stayed full");
}

}  // namespace
}  // namespace moxtrellan::logging
