#pragma once

namespace moxtrellan::fuzz {

// Turns the agent's logging on at TRACE with standard output going to /dev/null, so that
// every log line is formatted (outside texts included) without filling the fuzzer's output.
// Once per process.
void enable_quiet_logging();

}  // namespace moxtrellan::fuzz
