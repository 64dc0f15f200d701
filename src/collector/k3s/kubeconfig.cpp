/*
 * Reads a kubeconfig file and resolves it into the connection details of its current context. The
 * file text, bounded by the credential size cap, is parsed as YAML and converted to JSON under
 * depth and node limits. The record readers then fill Kubeconfig from that JSON.
 * connection_from_kubeconfig follows current context, then cluster, then user, and fills
 * ClusterConnection with the server URL, CA, client certificate and key, and an Authorization
 * value. Relative file names resolve against the kubeconfig's directory, and error texts carry
 * names and paths only through log_excerpt, never values from the file.
 */
#include "collector/k3s/kubeconfig.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "support/file.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace moxtrellan::collector::k3s {

using support::Input;
using support::ReadResult;
using support::RecordReader;

namespace {

// Alias expansion can blow a small file up; these bound the converted value.
constexpr int kMaxYamlDepth = 64;
// Counted over every node the converter visits, so an alias that is referenced many times counts
// once per reference.
constexpr std::size_t kMaxYamlNodes = 1'000'000;

// Types an untagged plain scalar the way the YAML core schema spells its words: "1.5" stays a
// text, "yes" stays a text, and an empty plain scalar becomes null.
nlohmann::json plain_scalar(const std::string& s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  // An integer beyond the 64-bit range stays a text.
  if (const auto value = support::parse_i64(s)) return *value;
  return s;
}

// Converts a parsed YAML tree into the JSON value that the record readers take. The node counter
// persists across the recursion, so one converter must serve exactly one document.
struct YamlConverter {
  // Incremented before each node is looked at; passing kMaxYamlNodes ends the conversion with an
  // error.
  std::size_t nodes = 0;

  // Depth is checked before the node is counted, so the root is at depth 0 and a value nested 65
  // levels deep is refused.
  tl::expected<nlohmann::json, std::string> convert(const YAML::Node& node, int depth) {
    if (depth > kMaxYamlDepth) return tl::unexpected(std::string("the YAML document is nested too deeply"));
    if (++nodes > kMaxYamlNodes) return tl::unexpected(std::string("the YAML document is too large"));
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        // A quoted or block scalar is always a text.
        return node.Tag() == "?" ? plain_scalar(node.Scalar()) : nlohmann::json(node.Scalar());
      // An error from any item ends the whole conversion and is returned unchanged.
      case YAML::NodeType::Sequence: {
        auto out = nlohmann::json::array();
        for (const auto& item : node) {
          auto value = convert(item, depth + 1);
          if (!value) return value;
          out.push_back(std::move(*value));
        }
        return out;
      }
      // JSON keys are texts, so a mapping that uses a sequence or a mapping as a key is refused.
      case YAML::NodeType::Map: {
        auto out = nlohmann::json::object();
        for (const auto& entry : node) {
          if (!entry.first.IsScalar()) return tl::unexpected(std::string("a mapping key is not a scalar"));
          auto value = convert(entry.second, depth + 1);
          if (!value) return value;
          // A repeated key overwrites the value of its earlier occurrence.
          out[entry.first.Scalar()] = std::move(*value);
        }
        return out;
      }
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        return nullptr;
    }
    // Reached only by a node type the switch does not list; such a node converts to null.
    return nullptr;
  }
};

// Reads at most kCredentialFileMaxBytes and turns an OS error into its text. It serves the
// kubeconfig itself and the certificate, key and token files it names.
tl::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto text = support::read_file(path, support::kCredentialFileMaxBytes);
  if (!text) return tl::unexpected(support::os_error_text(text.error()));
  return std::move(*text);
}

// A name or path from the kubeconfig as an error text may hold it (the text goes into log lines).
std::string shown(std::string_view text) { return support::log_excerpt(text); }

// Reads a JSON object's key as a flag that the key is there (a plugin's settings).
struct Presence {
  bool present = false;
};
// Any non-null value counts as present, even an empty object, so a plugin block written as {}
// still marks the user as needing a plugin.
ReadResult read_value(const Input& in, Presence& out) {
  out.present = !in.value().is_null();
  return {};
}

// Returns the item of the first entry with the name. A matching entry that has no item gives null,
// the same as no match.
template <typename T>
const T* find_named(const std::optional<std::vector<KubeNamed<T>>>& list, const std::string& name) {
  if (!list) return nullptr;
  for (const auto& entry : *list) {
    // Later entries with the same name are never looked at.
    if (entry.name == name) return entry.item ? &*entry.item : nullptr;
  }
  return nullptr;
}

// Tells apart a missing name from a named entry without its item, which find_named cannot do.
template <typename T>
bool has_named(const std::optional<std::vector<KubeNamed<T>>>& list, const std::string& name) {
  return list && std::any_of(list->begin(), list->end(), [&](const auto& e) { return e.name == name; });
}

// PEM material from inline base64 data or from a file.
tl::expected<std::string, std::string> pem_material(const std::optional<std::string>& data,
                                                    const std::optional<std::string>& file,
                                                    std::string_view data_key, std::string_view file_key,
                                                    const std::filesystem::path& directory) {
  // Inline data wins over a file. Empty texts count as absent, and with neither the result is an
  // empty text, which callers read as no material.
  if (data && !data->empty()) {
    auto decoded = decode_base64(*data);
    if (!decoded) return tl::unexpected(fmt::format("{} is not valid base64", data_key));
    return std::move(*decoded);
  }
  if (file && !file->empty()) {
    // An absolute file name replaces the directory under the filesystem path rules; a relative one
    // is taken from the kubeconfig's directory.
    const auto path = directory / *file;
    auto text = read_text_file(path);
    if (!text) return tl::unexpected(fmt::format("cannot read {} file {}: {}", file_key, shown(path.string()), text.error()));
    return std::move(*text);
  }
  return std::string{};
}

bool has_http_scheme(std::string_view url) {
  const auto starts = [&](std::string_view prefix) {
    return support::equals_ignore_case(url.substr(0, prefix.size()), prefix);
  };
  return starts("https://") || starts("http://");
}

}  // namespace

// Reads only the server, CA and TLS-check keys of a cluster entry.
ReadResult read_value(const Input& in, KubeCluster& out) {
  return RecordReader(in, "Cluster")
      .optional("server", out.server)
      .optional("certificate-authority", out.certificate_authority)
      .optional("certificate-authority-data", out.certificate_authority_data)
      .optional("insecure-skip-tls-verify", out.insecure_skip_tls_verify)
      .finish();
}

// exec and auth-provider are read only for whether they are present; their contents are never
// kept.
ReadResult read_value(const Input& in, KubeUser& out) {
  std::optional<Presence> exec;
  std::optional<Presence> auth_provider;
  auto result = RecordReader(in, "AuthInfo")
                    .optional("client-certificate", out.client_certificate)
                    .optional("client-certificate-data", out.client_certificate_data)
                    .optional("client-key", out.client_key)
                    .optional("client-key-data", out.client_key_data)
                    .optional("token", out.token)
                    .optional("tokenFile", out.token_file)
                    .optional("username", out.username)
                    .optional("password", out.password)
                    .optional("exec", exec)
                    .optional("auth-provider", auth_provider)
                    .finish();
  // Both checks are needed: the key may be missing, or it may be present with a null value.
  out.has_exec = exec && exec->present;
  out.has_auth_provider = auth_provider && auth_provider->present;
  return result;
}

// A context must name its cluster; the user is optional.
ReadResult read_value(const Input& in, KubeContext& out) {
  return RecordReader(in, "Context").required("cluster", out.cluster).optional("user", out.user).finish();
}

// The item is optional, so an entry that has only a name still reads; find_named then returns null
// for it.
ReadResult read_value(const Input& in, KubeNamed<KubeCluster>& out) {
  return RecordReader(in, "NamedCluster").required("name", out.name).optional("cluster", out.item).finish();
}

ReadResult read_value(const Input& in, KubeNamed<KubeUser>& out) {
  return RecordReader(in, "NamedAuthInfo").required("name", out.name).optional("user", out.item).finish();
}

ReadResult read_value(const Input& in, KubeNamed<KubeContext>& out) {
  return RecordReader(in, "NamedContext").required("name", out.name).optional("context", out.item).finish();
}

// Every top-level key is optional. A missing section is caught later, when
// connection_from_kubeconfig looks names up.
ReadResult read_value(const Input& in, Kubeconfig& out) {
  return RecordReader(in, "Kubeconfig")
      .optional("current-context", out.current_context)
      .optional("clusters", out.clusters)
      .optional("users", out.users)
      .optional("contexts", out.contexts)
      .finish();
}

tl::expected<nlohmann::json, std::string> yaml_to_json(const std::string& text) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // The parser's message names the fault and its position, not the text found there.
    return tl::unexpected(fmt::format("invalid YAML at line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, support::log_excerpt(e.msg)));
  }
  // YAML accessors used during conversion can also throw; catching here returns those failures as
  // error text too.
  try {
    return YamlConverter{}.convert(root, 0);
  } catch (const YAML::Exception& e) {
    return tl::unexpected(fmt::format("invalid YAML: {}", support::log_excerpt(e.msg)));
  }
}

// Read failures, YAML failures and record failures all come back as one error text.
tl::expected<Kubeconfig, std::string> read_kubeconfig(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return tl::unexpected(std::move(text.error()));
  auto value = yaml_to_json(*text);
  if (!value) return tl::unexpected(std::move(value.error()));
  // On failure the message keeps the field path only, passed through log_excerpt, after redaction.
  auto config = support::read_record<Kubeconfig>(*value);
  if (!config) {
    // Tokens and keys live in this file: no value of it goes into the message.
    auto error = std::move(config.error());
    error.redact();
    if (error.path.empty()) return tl::unexpected(std::move(error.message));
    return tl::unexpected(fmt::format("{} at {}", error.message, shown(error.path_text())));
  }
  // Set after reading, not from the file, so relative certificate, key and token paths resolve
  // beside the kubeconfig.
  config->directory = std::filesystem::path(path).parent_path();
  return std::move(*config);
}

tl::expected<ClusterConnection, std::string> connection_from_kubeconfig(const Kubeconfig& config) {
  // An empty current-context is treated the same as a missing one.
  if (!config.current_context || config.current_context->empty()) {
    return tl::unexpected(std::string("the kubeconfig has no current context"));
  }
  const std::string& context_name = *config.current_context;
  // A context entry without its context block reads as not found, so it gives the same error as a
  // missing name.
  const KubeContext* context = find_named(config.contexts, context_name);
  if (!context) return tl::unexpected(fmt::format("context \"{}\" not found in the kubeconfig", shown(context_name)));
  const KubeCluster* cluster = find_named(config.clusters, context->cluster);
  if (!cluster) return tl::unexpected(fmt::format("cluster \"{}\" not found in the kubeconfig", shown(context->cluster)));
  // A missing or empty server, or one without an http or https scheme, each stop here with the
  // cluster's name in the message.
  if (!cluster->server || cluster->server->empty()) {
    return tl::unexpected(fmt::format("cluster \"{}\" has no server address", shown(context->cluster)));
  }
  if (!has_http_scheme(*cluster->server)) {
    return tl::unexpected(fmt::format("the server address of cluster \"{}\" is not an http or https URL", shown(context->cluster)));
  }

  ClusterConnection connection;
  connection.server = *cluster->server;
  while (connection.server.ends_with('/')) connection.server.pop_back();
  // TLS checks stay on unless the cluster sets insecure-skip-tls-verify to true.
  connection.insecure = cluster->insecure_skip_tls_verify.value_or(false);
  // An empty CA text means the cluster names no CA of its own.
  auto ca = pem_material(cluster->certificate_authority_data, cluster->certificate_authority,
                         "certificate-authority-data", "certificate-authority", config.directory);
  if (!ca) return tl::unexpected(std::move(ca.error()));
  connection.ca_pem = std::move(*ca);

  // A context without a user yields a connection with no client credentials at all.
  if (!context->user || context->user->empty()) return connection;
  const std::string shown_user = shown(*context->user);
  // A user name absent from the list is an error, while a listed user without an item gives a
  // connection with no credentials.
  if (!has_named(config.users, *context->user)) {
    return tl::unexpected(fmt::format("user \"{}\" not found in the kubeconfig", shown_user));
  }
  const KubeUser* user = find_named(config.users, *context->user);
  if (!user) return connection;

  auto cert = pem_material(user->client_certificate_data, user->client_certificate, "client-certificate-data",
                           "client-certificate", config.directory);
  if (!cert) return tl::unexpected(std::move(cert.error()));
  auto key = pem_material(user->client_key_data, user->client_key, "client-key-data", "client-key", config.directory);
  if (!key) return tl::unexpected(std::move(key.error()));
  // A certificate and a key have to come together: one without the other is refused, and the
  // message names the part that is missing.
  if (cert->empty() != key->empty()) {
    return tl::unexpected(fmt::format("user \"{}\" has a client {} without a client {}", shown_user,
                                      cert->empty() ? "key" : "certificate", cert->empty() ? "certificate" : "key"));
  }
  connection.client_cert_pem = std::move(*cert);
  connection.client_key_pem = std::move(*key);

  // Token sources take precedence over one another: an inline token, then tokenFile, then username
  // and password. Blanks and line breaks are trimmed, since token files often end in a newline.
  if (user->token && !user->token->empty()) {
    connection.authorization = "Bearer " + std::string(support::trim_blanks_and_line_breaks(*user->token));
  } else if (user->token_file && !user->token_file->empty()) {
    const auto path = config.directory / *user->token_file;
    auto token = read_text_file(path);
    if (!token) return tl::unexpected(fmt::format("cannot read tokenFile {}: {}", shown(path.string()), token.error()));
    connection.authorization = "Bearer " + std::string(support::trim_blanks_and_line_breaks(*token));
  } else if (user->username && user->password) {
    connection.authorization = "Basic " + encode_base64(*user->username + ":" + *user->password);
  } else if (connection.client_cert_pem.empty() && (user->has_exec || user->has_auth_provider)) {
    return tl::unexpected(fmt::format("user \"{}\" needs a credential plugin ({}), which is not supported", shown_user,
                                      user->has_exec ? "exec" : "auth-provider"));
  }
  // A CR or LF would split the value across HTTP header lines, so any credential that holds one is
  // refused.
  if (connection.authorization.find_first_of("\r\n") != std::string::npos) {
    return tl::unexpected(fmt::format("the credentials of user \"{}\" hold a line break", shown_user));
  }
  return connection;
}

// Spaces, tabs and line breaks are dropped first, so wrapped data decodes. Missing '=' padding is
// then appended to reach a multiple of four characters.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    clean.push_back(c);
  }
  while (clean.size() % 4 != 0) clean.push_back('=');
  // Whitespace-only or empty input decodes to empty bytes rather than failing.
  if (clean.empty()) return std::string{};
  const auto valid = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // EVP_DecodeBlock writes three bytes for every four characters, counting padding as zero bytes,
  // so the padding count is kept in order to trim them. More than two '=', or any '=' before the
  // end, fails.
  std::size_t padding = 0;
  while (padding < clean.size() && clean[clean.size() - 1 - padding] == '=') ++padding;
  if (padding > 2 || !std::all_of(clean.begin(), clean.end() - static_cast<std::ptrdiff_t>(padding), valid)) {
    return std::nullopt;
  }
  // Example: "YQ" becomes "YQ==", with padding 2. The buffer is 3 bytes, 3 are written, and the
  // result is resized to 1 byte.
  std::string out(clean.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (written < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

// Used for Basic credentials. The output is the standard padded base64 without line breaks.
std::string encode_base64(std::string_view bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes. For 5 bytes: (5 + 2) / 3 * 4 + 1 = 9.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The count that comes back excludes the NUL, so 8 characters are kept for 5 bytes.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace moxtrellan::collector::k3s
