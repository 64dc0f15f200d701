/*
 * Tests run_program, which starts a program directly with an argument list and returns its
 * captured output and how it ended, or a ProcessError. The tests cover empty standard input, start
 * failures, the time limit, the output cap, discarded streams and cancellation through a stop
 * token. Most tests end with waitpid checks that every child was reaped. The stop test makes this
 * process a subreaper with AdoptOrphans, so that grandchildren orphaned by the killed shell come
 * back here and their deaths can be checked.
 */
#include "support/process.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/abandoned.hpp"
#include "testkit/agent_process.hpp"

namespace moxtrellan::support {
namespace {

using namespace std::chrono_literals;

// No child of the test process is left unreaped.
void expect_no_children() {
  // waitpid(-1, WNOHANG) fails with ECHILD only when there are no children, exited or running, at
  // all. errno is cleared first so a stale ECHILD cannot pass the check.
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunProgram, CapturesBothStreamsAndTheExitStatus) {
  auto r = run_program("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_TRUE(r->exited_with(3));
  // A normal exit leaves term_signal empty.
  EXPECT_FALSE(r->term_signal);
  expect_no_children();
}

TEST(RunProgram, ArgumentsNeverPassThroughAShell) {
  // printf repeats its "%s|" format for each argument. A shell would have run $(echo x) and
  // expanded *, so the literal output shows both reached the program unchanged.
  auto r = run_program("printf", {"%s|", "a b;$(echo x)", "*", "'q'"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "a b;$(echo x)|*|'q'|");
  EXPECT_TRUE(r->exited_with(0));
}

TEST(RunProgram, StandardInputIsEmpty) {
  // cat reads until end of input, so a prompt exit with no output shows that standard input is
  // empty.
  auto r = run_program("cat", {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(r->exited_with(0));
}

TEST(RunProgram, MissingProgramCouldNotStart) {
  // A name not on the search path, a missing absolute path and an empty name must each fail as
  // CouldNotStart, not as a child that ran and exited.
  for (const char* program : {"moxtrellan-no-such-program", "/nonexistent/bin/tool", ""}) {
    auto r = run_program(program, {});
    ASSERT_FALSE(r) << program;
    EXPECT_EQ(r.error().kind(), ProcessError::Kind::CouldNotStart) << program;
    EXPECT_NE(r.error().message().find("could not start"), std::string::npos);
  }
}

TEST(RunProgram, SignalEndingIsReported) {
  // The shell signals itself, so there is no exit code, only the signal.
  auto r = run_program("sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->exit_code);
  EXPECT_EQ(r->term_signal, SIGTERM);
}

TEST(RunProgram, ChildStartsWithDefaultSignalActions) {
  // An agent that ignores SIGTERM must not hand that on.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  // An ignored disposition survives exec, so the child would ignore SIGTERM too unless run_program
  // resets it.
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &old), 0);
  auto r = run_program("sh", {"-c", "kill -TERM $$; exit 0"});
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  // The shell died of SIGTERM, so "exit 0" was never reached.
  EXPECT_EQ(r->term_signal, SIGTERM);
}

TEST(RunProgram, HangingChildIsKilledWithItsChildrenAndReaped) {
  ProcessOptions options;
  options.time_limit = 300ms;
  // The shell's own child keeps the pipes open; it must go too.
  auto r = run_program("sh", {"-c", "sleep 60 & sleep 60; echo never"}, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ProcessError::Kind::TimedOut);
  expect_no_children();

  // The same time limit must also hold when no stream is read.
  options.stdout_mode = StreamMode::Discard;
  options.stderr_mode = StreamMode::Discard;
  auto quiet = run_program("sleep", {"60"}, options);
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().kind(), ProcessError::Kind::TimedOut);
  expect_no_children();
}

TEST(RunProgram, EndsWhenTheChildEndsEvenIfAGrandchildHoldsThePipe) {
  ProcessOptions options;
  options.time_limit = 30s;
  // When the shell exits, the background sleep still holds the write end of standard output.
  auto r = run_program("sh", {"-c", "sleep 3 & echo done"}, options);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "done\n");
  EXPECT_TRUE(r->exited_with(0));
}

TEST(RunProgram, OutputBeyondTheLimitIsDroppedWithoutBlockingTheChild) {
  ProcessOptions options;
  // head writes 1,000,000 bytes, but only 1000 are kept. The child still exits 0, so the excess
  // was read and dropped, not left to fill the pipe.
  options.output_limit = 1000;
  auto r = run_program("head", {"-c", "1000000", "/dev/zero"}, options);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->exited_with(0));
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->out_truncated);
  EXPECT_FALSE(r->err_truncated);
}

TEST(RunProgram, DiscardedStreamsAreNotCaptured) {
  auto r = run_program("sh", {"-c", "echo out; echo err >&2"}, {StreamMode::Discard, StreamMode::Discard});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "");
  EXPECT_TRUE(r->exited_with(0));
}

// While it lives, orphans of our children's children come back to this process, so that a
// test can see how they ended.
class AdoptOrphans {
 public:
  // While the flag is set, orphaned descendants are re-parented to this process instead of init.
  AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  // Copies are deleted so a copy's destructor cannot clear the flag early.
  AdoptOrphans(const AdoptOrphans&) = delete;
  AdoptOrphans& operator=(const AdoptOrphans&) = delete;
};

// Reaps every child left, each of which must have been killed; bounded.
void expect_remaining_children_killed() {
  // Reaping is bounded to 10 s, so a survivor fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0) return;  // none left
    // Zero means children remain but none has ended yet, so it polls every 10 ms.
    if (pid == 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child " << pid << " was not killed";
  }
  ADD_FAILURE() << "a child of the stopped program is still running";
}

TEST(RunProgram, AStopKillsTheChildAndItsProcessGroupAtOnce) {
  // The grandchild sleep is orphaned when the shell is killed. The subreaper makes it come back
  // here, so its SIGKILL can be checked.
  const AdoptOrphans adopt;
  testkit::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  std::stop_source stop;
  ProcessOptions options;
  options.time_limit = 60s;
  options.stop = stop.get_token();
  std::chrono::steady_clock::time_point requested;
  // The redirection creates the file before echo writes, so only a complete line shows the pid is
  // ready.
  const auto pid_written = [&] { return testkit::read_file(pid_file).ends_with('\n'); };
  // The stopper waits up to 20 s for the pid and then requests the stop, recording the time just
  // before.
  std::jthread stopper([&] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!pid_written() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    requested = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  // The shell starts a grandchild in its process group, writes its own pid (the group's
  // id) with one built-in write once both run, and waits.
  const auto r = run_program("sh", {"-c", "sleep 60 & echo $$ > " + pid_file.string() + "; wait"}, options);
  const auto returned = std::chrono::steady_clock::now();
  // Joining before reading requested keeps the stopper's write ordered before the read.
  stopper.join();

  ASSERT_TRUE(pid_written()) << "the program never ran";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ProcessError::Kind::Cancelled);
  EXPECT_EQ(r.error().message(), kAbandonedText);
  EXPECT_LT(returned - requested, 5s) << "returned at once, not at the 60 s limit";
  expect_remaining_children_killed();
  // The shell's pid is also its process group id. kill(-group, 0) failing with ESRCH shows that no
  // member of that group remains.
  const pid_t group = std::stoi(testkit::read_file(pid_file));
  errno = 0;
  EXPECT_EQ(::kill(-group, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the process group is gone";
}

TEST(RunProgram, NothingStartsOnceTheStopIsRequested) {
  testkit::TempDir dir;
  const auto marker = dir.path() / "ran";
  std::stop_source stop;
  // The stop is requested before run_program is called.
  stop.request_stop();
  ProcessOptions options;
  options.stop = stop.get_token();
  const auto r = run_program("touch", {marker.string()}, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ProcessError::Kind::Cancelled);
  // touch never ran, since the marker file was never created.
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Not even tried: a program that does not exist is not found to be missing.
  const auto missing = run_program("moxtrellan-no-such-program", {}, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ProcessError::Kind::Cancelled) << missing.error().message();
  expect_no_children();
}

}  // namespace
}  // namespace moxtrellan::support
