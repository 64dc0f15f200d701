/*
 * Gathers the agent's identity and host facts into an AgentInfo, one read per field.
 */
#include "agent/agent_info.hpp"

#include "agent/agent.hpp"
#include "collector/system/host_info.hpp"
#include "support/host_name.hpp"
#include "version.hpp"

namespace moxtrellan {

// An empty override means the host name is read, with "unknown" when that fails; the OS name and
// kernel release fall back to "Unknown" instead.
AgentInfo AgentInfo::create(const std::string& hostname_override) {
  namespace host = collector::system;
  AgentInfo info;
  info.hostname = !hostname_override.empty() ? hostname_override : support::read_host_name().value_or("unknown");
  info.agent_version = kAgentVersion;
  info.os_name = host::read_os_name().value_or("Unknown");
  info.kernel_version = host::read_kernel_release().value_or("Unknown");
  info.detected_services = host::detect_services();
  return info;
}

}  // namespace moxtrellan
