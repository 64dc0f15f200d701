/*
 * Locations come from compile-time macros. read_vector joins the vectors folder with `name`, reads
 * the file up to the text-file size limit and parses it as JSON.
 */
#include "testkit/paths.hpp"

#include <stdexcept>

#include "support/file.hpp"
#include "support/os_error.hpp"

namespace moxtrellan::testkit {

std::string agent_binary() { return MOX_AGENT_BINARY; }
std::string seams_agent_binary() { return MOX_SEAMS_AGENT_BINARY; }
std::string source_dir() { return MOX_SOURCE_DIR; }
std::string vectors_dir() { return MOX_VECTORS_DIR; }

nlohmann::json read_vector(const std::string& name) {
  const std::string path = vectors_dir() + "/" + name;
  auto text = support::read_file(path, support::kTextFileMaxBytes);
  if (!text) throw std::runtime_error("cannot read test vector file " + path + ": " + support::os_error_text(text.error()));
  // Malformed JSON throws nlohmann's parse_error, not std::runtime_error.
  return nlohmann::json::parse(*text);
}

}  // namespace moxtrellan::testkit
