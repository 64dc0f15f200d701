// The agent binary end to end: configuration search, exit statuses, standard error
// forms, banner, demo decision and signals.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "testkit/agent_process.hpp"

namespace moxtrellan::testkit {
namespace {

using namespace std::chrono_literals;

// For what only a fault keeps away: start-up and exits take seconds on a busy machine.
constexpr auto kWait = 60s;

// A working directory with no configuration, and a HOME without one either.
struct Sandbox {
  // Each Sandbox owns a fresh TempDir, so every test starts from an empty working directory whose
  // HOME points at a "home" folder that holds nothing until a test writes into it.
  TempDir dir;
  // The options run the agent in the sandbox with only the given arguments; HOME is the sandbox's
  // "home", so the home candidate exists only when a test creates it, and NO_COLOR=1 keeps escape
  // codes out of the lines the tests match.
  AgentOptions options(std::vector<std::string> args = {}) const {
    AgentOptions o;
    o.args = std::move(args);
    o.cwd = dir.path();
    o.env["HOME"] = (dir.path() / "home").string();
    o.env["NO_COLOR"] = "1";
    return o;
  }
};

TEST(Startup, ConfigurationErrorsEndWithStatusOneAndTheDebugForm) {
  Sandbox box;
  // A directory named config.toml is a candidate that exists but cannot be read, so the
  // no-argument case ends with os error 21 instead of falling back to the demo.
  std::filesystem::create_directory(box.dir.path() / "config.toml");
  // The api_key holds a byte that is not valid UTF-8, so the expected failure is a ReadError, not
  // a ParseError.
  const std::string bad_utf8 = std::string("backend_url = \"x\"\napi_key = \"\xff\"\n");
  const auto bad = box.dir.write("bad.toml", bad_utf8);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Only the first argument is taken as the path: "--help" is read as a file name, and a second
  // argument changes nothing.
  const Case cases[] = {
      {{"missing.toml"}, "Error: ReadError(\"No such file or directory (os error 2)\")\n"},
      {{"--help"}, "Error: ReadError(\"No such file or directory (os error 2)\")\n"},
      {{"missing.toml", "second-is-ignored.toml"}, "Error: ReadError(\"No such file or directory (os error 2)\")\n"},
      // No argument: the directory "./config.toml" is the first existing candidate.
      {{}, "Error: ReadError(\"Is a directory (os error 21)\")\n"},
      {{bad.string()}, "Error: ReadError(\"stream did not contain valid UTF-8\")\n"},
  };
  for (const auto& c : cases) {
    // run_agent waits up to kWait and gives back the exit status and both streams.
    const auto run = run_agent(box.options(c.args), kWait);
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    // These errors come before logging starts, so the Debug form on standard error is the only
    // report.
    EXPECT_EQ(run.out, "") << "nothing is logged before logging is installed";
  }
}

TEST(Startup, ParseErrorShowsTheWholeReportInDebugForm) {
  Sandbox box;
  // In each report the source line shows the value as "***"; the second case shows that a value
  // TOML cannot read is hidden whole, together with the note that replaces the usual message.
  const struct {
    const char* file;
    const char* err;
  } cases[] = {
      {"backend_url = \"http://x\"\n",
       "Error: ParseError(\"TOML parse error at line 1, column 1\\n  |\\n1 | backend_url = "
       "\\\"http://\\\"***\\\"\\\"\\n  | ^\\nmissing field `api_key`\\n\")\n"},
      // An unquoted secret: all of it is hidden, not only what TOML would read as the value.
      {"backend_url = \"http://x\"\napi_key = \"k\"\n[collectors.mysql.settings]\npassword = Pa,ssw0rd\n",
       "Error: ParseError(\"TOML parse error at line 4, column 12\\n  |\\n4 | password = \\\"***\\\"\\n"
       "  |            ^^^^^\\nError while parsing value: the text here is not shown (it may be secret)\\n\")\n"},
  };
  for (const auto& c : cases) {
    const auto path = box.dir.write("c.toml", c.file);
    // Every case rewrites the same c.toml, so each run reads only its own case's text.
    const auto run = run_agent(box.options({path.string()}), kWait);
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(Startup, ArgumentThatIsNotTextEndsWith101) {
  Sandbox box;
  // An argument that is not valid text ends the run with 101; only a non-empty standard error is
  // checked, not its wording.
  const auto run = run_agent(box.options({"\xff.toml"}), kWait);
  EXPECT_EQ(run.status, 101);
  EXPECT_NE(run.err, "");
}

TEST(Startup, NoConfigurationRunsTheDemoAndStopsOnSigterm) {
  Sandbox box;
  AgentProcess agent(box.options());
  // Waiting for the last start-up line before signalling keeps the signal from arriving before the
  // run's handlers are installed.
  ASSERT_TRUE(agent.wait_for_stdout("Press Ctrl+C to stop", kWait)) << agent.out() << agent.err();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(kWait), 0) << agent.err();
  const auto out = agent.out();
  const char* expected_in_order[] = {
      " WARN moxtrellan_agent: No config file found, using default demo configuration\n",
      " INFO moxtrellan_agent: Moxtrellan Agent v0.1.131\n",
      " INFO moxtrellan_agent: Configuration loaded successfully\n",
      " INFO moxtrellan_agent: Backend URL: demo\n",
      " INFO moxtrellan_agent: Collection interval: 5s\n",
      " INFO moxtrellan_agent: Using modular collector architecture\n",
      " INFO moxtrellan_agent: Starting metric collection (modular demo mode)...\n",
      " INFO moxtrellan_agent: Press Ctrl+C to stop\n",
      " INFO moxtrellan_agent: Shutdown signal received, stopping...\n",
  };
  // Each search starts where the previous line was found, so a line that is present but earlier
  // than its predecessor still fails the test.
  std::size_t at = 0;
  for (const char* line : expected_in_order) {
    const auto found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    at = found;
  }
}

TEST(Startup, CandidateInWorkingDirectoryIsReportedAndItsDemoUrlHonoured) {
  Sandbox box;
  // An empty backend_url still leads to "Press Ctrl+C to stop", the line the demo run logs, and an
  // interval of 0 is accepted and reported as "0s".
  box.dir.write("config.toml", "backend_url = \"\"\napi_key = \"k\"\ninterval_seconds = 0\n");
  AgentProcess agent(box.options());
  ASSERT_TRUE(agent.wait_for_stdout("Press Ctrl+C to stop", kWait)) << agent.out() << agent.err();
  // SIGINT ends the run with status 0, just as SIGTERM does in the other tests.
  agent.signal(SIGINT);
  ASSERT_EQ(agent.wait_exit(kWait), 0);
  EXPECT_NE(agent.out().find("INFO moxtrellan_agent: Using config file: ./config.toml\n"), std::string::npos);
  EXPECT_NE(agent.out().find("Collection interval: 0s\n"), std::string::npos);
  EXPECT_EQ(agent.out().find("No config file found"), std::string::npos);
}

TEST(Startup, HomeCandidateIsFoundThroughHome) {
  Sandbox box;
  box.dir.write("home/.config/moxtrellan-agent/config.toml",
                "backend_url = \"demo\"\napi_key = \"k\"\ninterval_seconds = 7\n");
  AgentProcess agent(box.options());
  ASSERT_TRUE(agent.wait_for_stdout("Press Ctrl+C to stop", kWait)) << agent.out() << agent.err();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(kWait), 0);
  // A candidate found through HOME is reported by its full path, while the working-directory
  // candidate is reported as "./config.toml".
  const auto expected = "Using config file: " + (box.dir.path() / "home/.config/moxtrellan-agent/config.toml").string();
  EXPECT_NE(agent.out().find(expected), std::string::npos) << agent.out();
  EXPECT_NE(agent.out().find("Collection interval: 7s"), std::string::npos);
}

// With required = true, the unknown collector type is fatal: status 1, a Config error in Debug
// form, an ERROR line from the registry, and no "Press Ctrl+C" line.
TEST(Startup, RequiredCollectorFailureEndsWithItsDebugForm) {
  Sandbox box;
  const auto path = box.dir.write("c.toml",
                                  "backend_url = \"demo\"\napi_key = \"k\"\n"
                                  "[collectors.mongodb]\nrequired = true\n");
  const auto run = run_agent(box.options({path.string()}), kWait);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Config(\"Unknown collector type: mongodb\")\n");
  EXPECT_NE(run.out.find("ERROR moxtrellan_agent::collector::registry: Failed to initialize required collector "
                         "'mongodb': Configuration error: Unknown collector type: mongodb\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Press Ctrl+C"), std::string::npos);
}

// The same unknown type without required is only a WARN, a disabled collector is logged as
// skipped, and the run goes on with zero active collectors.
TEST(Startup, OptionalAndDisabledCollectorsAreLoggedAndSkipped) {
  Sandbox box;
  const auto path = box.dir.write("c.toml",
                                  "backend_url = \"demo\"\napi_key = \"k\"\n"
                                  "[collectors.mongodb]\n[collectors.nginx]\nenabled = false\n");
  AgentProcess agent(box.options({path.string()}));
  ASSERT_TRUE(agent.wait_for_stdout("Press Ctrl+C to stop", kWait)) << agent.out() << agent.err();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(kWait), 0);
  const auto out = agent.out();
  EXPECT_NE(out.find("INFO moxtrellan_agent::collector::registry: Collector 'nginx' is disabled, skipping\n"),
            std::string::npos);
  EXPECT_NE(out.find("WARN moxtrellan_agent::collector::registry: Failed to initialize optional collector "
                     "'mongodb': Configuration error: Unknown collector type: mongodb\n"),
            std::string::npos);
  EXPECT_NE(out.find("INFO moxtrellan_agent: Active collectors: 0\n"), std::string::npos);
}

TEST(Startup, SecondSignalDuringShutdownIsHarmless) {
  Sandbox box;
  AgentProcess agent(box.options());
  ASSERT_TRUE(agent.wait_for_stdout("Press Ctrl+C to stop", kWait));
  agent.signal(SIGTERM);
  // The second signal arrives while the first is still being handled and must leave the exit
  // status at 0.
  agent.signal(SIGINT);
  EXPECT_EQ(agent.wait_exit(kWait), 0);
}

// The log directory is two levels deep and does not exist beforehand; "[system]" comes from the
// report, which still goes to stdout.
TEST(Startup, LogFileTakesEveryLineAndStdoutOnlyTheReport) {
  Sandbox box;
  const auto logdir = box.dir.path() / "logs" / "nested";
  const auto path = box.dir.write("c.toml", "backend_url = \"demo\"\napi_key = \"k\"\n[logging]\nfile = \"" +
                                                (logdir / "agent.log").string() + "\"\n");
  AgentProcess agent(box.options({path.string()}));
  ASSERT_TRUE(agent.wait_for_stdout("[system]", kWait)) << agent.out() << agent.err();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait_exit(kWait), 0);
  EXPECT_EQ(agent.out().find("moxtrellan_agent:"), std::string::npos) << "no log line on stdout";
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(logdir)) {
    // Log files carry a suffix after "agent.log.", so only the prefix is checked, and all the
    // files are joined so that a line counts whichever file holds it.
    EXPECT_EQ(entry.path().filename().string().rfind("agent.log.", 0), 0u);
    log += read_file(entry.path());
  }
  EXPECT_NE(log.find("Moxtrellan Agent v0.1.131"), std::string::npos);
  EXPECT_NE(log.find("Shutdown signal received, stopping...\n"), std::string::npos) << "flushed on exit";
}

TEST(Startup, ClosedStandardOutputIsReopenedOnDevNull) {
  Sandbox box;
  const auto logs = box.dir.path() / "logs";
  const auto path = box.dir.write("c.toml", "backend_url = \"demo\"\napi_key = \"k\"\ninterval_seconds = 0\n"
                                            "[logging]\nfile = \"" + (logs / "agent.log").string() + "\"\n");
  // `which` notes what it is asked for: the system collector asks for nginx first, once a
  // cycle.
  const auto asked = box.dir.path() / "which-asked";
  // The fake which sits first on PATH, records each name it is asked for and always fails, so
  // every cycle leaves a trace in the file.
  box.dir.write_executable("bin/which", "#!/bin/sh\necho \"$1\" >> '" + asked.string() + "'\nexit 1\n");
  const auto cycles_started = [&] {
    const auto text = read_file(asked);
    std::size_t n = 0;
    // Counts every "nginx" line; each one marks a cycle that has started.
    for (auto at = text.find("nginx\n"); at != std::string::npos; at = text.find("nginx\n", at + 1)) ++n;
    return n;
  };
  auto options = box.options({path.string()});
  // The agent starts with descriptor 1 closed.
  options.close_stdout = true;
  const char* search_path = std::getenv("PATH");
  options.env["PATH"] =
      (box.dir.path() / "bin").string() + ":" + (search_path != nullptr ? search_path : "/usr/bin:/bin");
  AgentProcess agent(options);
  // With stdout closed, the log file is the only place to see that the run has started.
  ASSERT_TRUE(wait_until([&] { return log_file_text(logs).find("Press Ctrl+C to stop") != std::string::npos; }, kWait))
      << agent.err();
  // Left closed, descriptor 1 would be taken by the log file and the reports would land
  // there (or fail with status 101); on /dev/null they go nowhere and the run goes on.
  // Two cycles started after the line: the first one's report has been written.
  const auto before = cycles_started();
  // An early exit also ends the wait, so the check below fails at once rather than after kWait.
  EXPECT_TRUE(wait_until([&] { return cycles_started() >= before + 2 || agent.wait_exit(0ms).has_value(); }, kWait));
  // nullopt means the agent is still running after two cycles have written reports.
  EXPECT_EQ(agent.wait_exit(0ms), std::nullopt) << agent.err();
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait_exit(kWait), 0) << agent.err();
  const auto logged = log_file_text(logs);
  EXPECT_NE(logged.find("Press Ctrl+C to stop"), std::string::npos);
  // The reports must not land in the log file, which is what would happen if the log file took
  // descriptor 1.
  EXPECT_EQ(logged.find("[system]"), std::string::npos) << "no report in the log file";
}

TEST(Startup, ColoursUnlessNoColorIsSet) {
  Sandbox box;
  // NO_COLOR left unset and set to an empty string both keep colour; only "1" turns it off.
  for (const auto& [no_color, coloured] : {std::pair<std::optional<std::string>, bool>{std::nullopt, true},
                                           {std::string(""), true},
                                           {std::string("1"), false}}) {
    auto options = box.options();
    options.env["NO_COLOR"] = no_color;
    AgentProcess agent(options);
    ASSERT_TRUE(agent.wait_for_stdout("Press Ctrl+C to stop", kWait)) << agent.out();
    agent.signal(SIGTERM);
    ASSERT_EQ(agent.wait_exit(kWait), 0);
    // The check looks for INFO wrapped in the ANSI green escape and its reset.
    EXPECT_EQ(agent.out().find("\x1b[32m INFO\x1b[0m") != std::string::npos, coloured) << agent.out();
  }
}

}  // namespace
}  // namespace moxtrellan::testkit
