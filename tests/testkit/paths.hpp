#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace moxtrellan::testkit {

// Absolute path of the built agent binary.
std::string agent_binary();
// The same agent with the seams of process/seams/seams.hpp.
std::string seams_agent_binary();
// The project's source root.
std::string source_dir();
// The test vectors folder (tests/vectors).
std::string vectors_dir();
// A JSON file of that folder, parsed. Throws std::runtime_error when it cannot be read (a
// test body that calls it then fails with the reason).
nlohmann::json read_vector(const std::string& name);

}  // namespace moxtrellan::testkit
