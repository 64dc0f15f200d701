#include "testkit/paths.hpp"

namespace moxtrellan::testkit {

const std::string& agent_binary() {
  static const std::string path = MOX_AGENT_BINARY;
  return path;
}

const std::string& short_limit_agent_binary() {
  static const std::string path = MOX_SHORT_LIMIT_AGENT_BINARY;
  return path;
}

const std::string& source_dir() {
  static const std::string path = MOX_SOURCE_DIR;
  return path;
}

const std::string& vectors_dir() {
  static const std::string path = MOX_VECTORS_DIR;
  return path;
}

}  // namespace moxtrellan::testkit
