#pragma once
#include <tl/expected.hpp>

#include "agent/agent.hpp"
#include "config/config.hpp"

namespace moxtrellan {

// The normal run: collect every cycle, send the document, until shutdown.
tl::expected<void, AgentError> run_modular(Config config, const AgentSeams& seams = {});

}  // namespace moxtrellan
