#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "config/config.hpp"

namespace moxtrellan {

// An error that ends the process: printed as "Error: " and its debug form, exit status 1.
struct AgentError {
  std::string debug;
};

// What a test build of the agent may change; the defaults are the agent's own.
struct AgentSeams {
  // Total time limit of one metrics delivery attempt; nothing: the sender's own (30 s).
  std::optional<std::chrono::milliseconds> delivery_attempt_limit;
  // The paths whose presence makes the Docker and Kubernetes kinds available; nothing:
  // the standard ones.
  std::optional<std::string> docker_probe_path;
  std::optional<std::string> kubernetes_marker;
};

struct SelectedConfig {
  Config config;
  // The candidate that was found by the search; empty for a path given on the command
  // line and for the demo configuration.
  std::optional<std::string> found_candidate;
  bool is_demo_default = false;
};

Config demo_config();

// args: the arguments after the program name.
tl::expected<SelectedConfig, ConfigError> select_config(const std::vector<std::string>& args);

// Whether every argument is valid UTF-8 text.
bool arguments_are_text(const std::vector<std::string>& args);

// Demo mode when `backend_url` is empty or exactly "demo".
bool is_demo_backend(const std::string& backend_url);

// Start-up after the configuration is chosen; returns the run's result.
tl::expected<void, AgentError> agent_main(const std::vector<std::string>& args, const AgentSeams& seams = {});

// The whole process: prepares the standard descriptors and SIGPIPE, runs agent_main and
// ends the process with its exit status (0, 1, or 101).
[[noreturn]] void process_main(int argc, char** argv, const AgentSeams& seams = {});

}  // namespace moxtrellan
