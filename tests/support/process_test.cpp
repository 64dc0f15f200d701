#include "support/process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace moxtrellan::support {
namespace {

using namespace std::chrono_literals;

// No child of the test process is left unreaped.
void expect_no_children() {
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
  EXPECT_FALSE(r->term_signal);
  expect_no_children();
}

TEST(RunProgram, ArgumentsNeverPassThroughAShell) {
  auto r = run_program("printf", {"%s|", "a b;$(echo x)", "*", "'q'"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "a b;$(echo x)|*|'q'|");
  EXPECT_TRUE(r->exited_with(0));
}

TEST(RunProgram, StandardInputIsEmpty) {
  auto r = run_program("cat", {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(r->exited_with(0));
}

TEST(RunProgram, MissingProgramCouldNotStart) {
  for (const char* program : {"moxtrellan-no-such-program", "/nonexistent/bin/tool", ""}) {
    auto r = run_program(program, {});
    ASSERT_FALSE(r) << program;
    EXPECT_EQ(r.error().kind(), ProcessError::Kind::CouldNotStart) << program;
    EXPECT_NE(r.error().message().find("could not start"), std::string::npos);
  }
}

TEST(RunProgram, SignalEndingIsReported) {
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
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &old), 0);
  auto r = run_program("sh", {"-c", "kill -TERM $$; exit 0"});
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(r) << r.error().message();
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
  auto r = run_program("sh", {"-c", "sleep 3 & echo done"}, options);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "done\n");
  EXPECT_TRUE(r->exited_with(0));
}

TEST(RunProgram, OutputBeyondTheLimitIsDroppedWithoutBlockingTheChild) {
  ProcessOptions options;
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

}  // namespace
}  // namespace moxtrellan::support
