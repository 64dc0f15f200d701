#pragma once
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "agent/agent.hpp"
#include "agent/agent_info.hpp"
#include "config/config.hpp"

namespace moxtrellan {

// Demo mode: collect every cycle and print a report to standard output, until shutdown.
tl::expected<void, AgentError> run_demo(Config config, const AgentSeams& seams = {});

// The lines of one cycle's report, each ending in a newline.
std::vector<std::string> demo_report_lines(const AgentInfo& info, const std::map<std::string, nlohmann::json>& values);

}  // namespace moxtrellan
