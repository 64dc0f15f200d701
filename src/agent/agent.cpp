/*
 * Starts the agent process and ends it with an exit status. process_main readies the standard
 * descriptors and SIGPIPE, rejects arguments that are not UTF-8, and runs agent_main. agent_main
 * picks a configuration (the given path, else the first candidate that exists, else demo
 * defaults), starts logging, logs start-up facts, removes the state files and hands the
 * configuration to the demo or modular run. The status is 101 for a bad argument or a logging
 * failure, 1 for an agent_main error and 0 otherwise, always reached through finish or _Exit.
 */
#include "agent/agent.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "agent/run_demo.hpp"
#include "agent/run_modular.hpp"
#include "logging/logging.hpp"
#include "logging/setup.hpp"
#include "support/standard_error.hpp"
#include "support/url_text.hpp"
#include "support/utf8.hpp"
#include "version.hpp"

namespace moxtrellan {

namespace {

// Unlinked at every start, after logging is up and before the run begins.
constexpr const char* kStateFiles[] = {
    "/var/lib/moxtrellan-agent/pending_command.json",
    "/var/lib/moxtrellan-agent/update_result.json",
};

// Searched in this order only when no argument is given; the first path that exists is loaded, and
// a failed load ends the search with that error instead of trying the next.
constexpr const char* kCandidates[] = {
    "./config.toml",
    "/etc/moxtrellan-agent/config.toml",
    "~/.config/moxtrellan-agent/config.toml",
};

// The candidate's path, or nothing when it needs HOME and HOME is unusable.
std::optional<std::string> resolve_candidate(std::string_view candidate) {
  // Only a leading "~/" is expanded; for example, "~/.config/moxtrellan-agent/config.toml" with
  // HOME "/home/a" becomes "/home/a/.config/moxtrellan-agent/config.toml".
  if (!candidate.starts_with("~/")) return std::string(candidate);
  const char* home = std::getenv("HOME");
  if (home == nullptr || !support::is_valid_utf8(home)) return std::nullopt;
  std::string path(home);
  const auto rest = candidate.substr(2);
  // A slash is added only when HOME lacks one; an empty HOME leaves just the rest, a path relative
  // to the working directory.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(rest);
  return path;
}

// exists follows symbolic links, and the error_code overload gives false instead of throwing when
// the path cannot be examined.
bool exists_following_links(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A write to a closed pipe or socket fails with an error instead of ending the process,
// and descriptors 0 to 2 are always open, so no file the agent opens can take their place.
void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails only on a closed descriptor; lower ones were handled first, so open normally
    // returns fd itself and the descriptor stays open in its place.
    if (::fcntl(fd, F_GETFD) == -1) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Background threads (poller, log retention, signal listener) may still be running:
  // end the process without running static destructors under their feet.
  std::_Exit(status);
}

}  // namespace

Config demo_config() {
  Config config;
  config.backend_url = "demo";
  config.api_key = "demo";
  config.interval_seconds = 5;
  config.logging = default_logging_config();
  return config;
}

bool arguments_are_text(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (!support::is_valid_utf8(arg)) return false;
  }
  return true;
}

// Anything else, "Demo" included, is a real backend.
bool is_demo_backend(const std::string& backend_url) { return backend_url.empty() || backend_url == "demo"; }

tl::expected<SelectedConfig, ConfigError> select_config(const std::vector<std::string>& args) {
  if (!args.empty()) {
    auto loaded = load_config(args.front());
    if (!loaded) return tl::unexpected(std::move(loaded.error()));
    return SelectedConfig{std::move(*loaded), std::nullopt, false};
  }
  for (const char* candidate : kCandidates) {
    const auto path = resolve_candidate(candidate);
    if (!path || !exists_following_links(*path)) continue;
    auto loaded = load_config(*path);
    if (!loaded) return tl::unexpected(std::move(loaded.error()));
    return SelectedConfig{std::move(*loaded), *path, false};
  }
  return SelectedConfig{demo_config(), std::nullopt, true};
}

// An explicit path or a found candidate that fails to load ends start-up before logging exists, so
// the error reaches stderr only through process_main.
tl::expected<void, AgentError> agent_main(const std::vector<std::string>& args, const AgentSeams& seams) {
  auto selected = select_config(args);
  if (!selected) return tl::unexpected(AgentError{selected.error().debug()});
  Config config = std::move(selected->config);

  // On failure it ends at once with status 101, before any log line is written.
  auto guard = init_logging(config.logging);
  if (!guard) {
    support::write_to_stderr(fmt::format("{}\n", guard.error()));
    std::_Exit(101);
  }

  // found_candidate is set only by the search, so a path given as an argument logs neither line.
  if (selected->found_candidate) {
    log_info(targets::kAgent, "Using config file: {}", support::log_text(*selected->found_candidate));
  } else if (selected->is_demo_default) {
    log_warn(targets::kAgent, "No config file found, using default demo configuration");
  }
  log_info(targets::kAgent, "Moxtrellan Agent v{}", kAgentVersion);
  log_info(targets::kAgent, "Configuration loaded successfully");
  log_info(targets::kAgent, "Backend URL: {}", support::url_for_log(config.backend_url));
  log_info(targets::kAgent, "Collection interval: {}s", config.interval_seconds);

  // A failed unlink, such as for a file that is absent, is ignored.
  for (const char* path : kStateFiles) ::unlink(path);

  const bool demo = is_demo_backend(config.backend_url);
  log_info(targets::kAgent, "Using modular collector architecture");
  return demo ? run_demo(std::move(config), seams) : run_modular(std::move(config), seams);
}

void process_main(int argc, char** argv, const AgentSeams& seams) {
  prepare_process();
  std::vector<std::string> args;
  // argv[0] is skipped; args holds only the arguments after the program name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (!arguments_are_text(args)) {
    support::write_to_stderr("Error: a command-line argument is not valid UTF-8 text\n");
    finish(101);
  }
  auto result = agent_main(args, seams);
  if (!result) {
    support::write_to_stderr(fmt::format("Error: {}\n", result.error().debug));
    finish(1);
  }
  finish(0);
}

}  // namespace moxtrellan
