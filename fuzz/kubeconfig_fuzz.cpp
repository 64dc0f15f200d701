// A kubeconfig file: it reads as the connection of its current context or fails with a
// text that never holds a credential (token, password, key data). Files it names are
// read through the bounded reader, relative to a scratch folder.
#include <cstddef>
#include <cstdint>

#include "collector/k3s/kubeconfig.hpp"
#include "kit/input.hpp"
#include "kit/oracles.hpp"
#include "kit/scratch_dir.hpp"

using namespace moxtrellan;
using namespace moxtrellan::collector::k3s;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchDir scratch;
  static const std::string token_file = scratch.write("token", "file-token\n");
  const auto text = fuzz::as_text(data, size);
  const auto path = scratch.write("kubeconfig.yaml", text);
  fuzz::check(decode_base64(encode_base64(text)) == std::string(text), "base64 does not read back");

  // Where the marker stands decides whether an error may show it.
  bool secret_only = false;
  if (auto value = yaml_to_json(std::string(text))) {
    secret_only = fuzz::marker_only_below(*value, {"token", "password", "client-key-data"});
  }

  auto config = read_kubeconfig(path);
  if (!config) {
    if (secret_only) fuzz::expect_no_marker(config.error(), "kubeconfig read error");
    return 0;
  }
  auto connection = connection_from_kubeconfig(*config);
  if (!connection) {
    if (secret_only) fuzz::expect_no_marker(connection.error(), "kubeconfig connection error");
    return 0;
  }
  fuzz::check(!connection->server.ends_with('/'), "a server address ending in /", connection->server);
  fuzz::check(connection->authorization.find_first_of("\r\n") == std::string::npos,
              "an Authorization value with a line break");
  return 0;
}
