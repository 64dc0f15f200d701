#include "testkit/paths.hpp"

#include <stdexcept>

#include "support/file.hpp"
#include "support/os_error.hpp"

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

nlohmann::json read_vector(const std::string& name) {
  const std::string path = vectors_dir() + "/" + name;
  auto text = support::read_file(path, support::kTextFileMaxBytes);
  if (!text) throw std::runtime_error("cannot read test vector file " + path + ": " + support::os_error_text(text.error()));
  return nlohmann::json::parse(*text);
}

}  // namespace moxtrellan::testkit
