#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "support/record_reader.hpp"

namespace moxtrellan::collector::k3s {

// The parts of a kubeconfig file that the collector uses. Keys as in the file
// ("certificate-authority-data", "current-context", ...); others are ignored.
struct KubeCluster {
  std::optional<std::string> server;
  std::optional<std::string> certificate_authority;       // file
  std::optional<std::string> certificate_authority_data;  // base64 PEM
  std::optional<bool> insecure_skip_tls_verify;
};

struct KubeUser {
  std::optional<std::string> client_certificate;       // file
  std::optional<std::string> client_certificate_data;  // base64 PEM
  std::optional<std::string> client_key;               // file
  std::optional<std::string> client_key_data;          // base64 PEM
  std::optional<std::string> token;
  std::optional<std::string> token_file;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool has_exec = false;           // a credential plugin program
  bool has_auth_provider = false;  // a provider plugin
};

struct KubeContext {
  std::string cluster;
  std::optional<std::string> user;
};

template <typename T>
struct KubeNamed {
  std::string name;
  std::optional<T> item;
};

struct Kubeconfig {
  std::optional<std::string> current_context;
  std::optional<std::vector<KubeNamed<KubeCluster>>> clusters;
  std::optional<std::vector<KubeNamed<KubeUser>>> users;
  std::optional<std::vector<KubeNamed<KubeContext>>> contexts;
  // Folder of the file: relative certificate and token paths are taken from here.
  std::filesystem::path directory;
};

support::ReadResult read_value(const support::Input& in, KubeCluster& out);
support::ReadResult read_value(const support::Input& in, KubeUser& out);
support::ReadResult read_value(const support::Input& in, KubeContext& out);
support::ReadResult read_value(const support::Input& in, KubeNamed<KubeCluster>& out);
support::ReadResult read_value(const support::Input& in, KubeNamed<KubeUser>& out);
support::ReadResult read_value(const support::Input& in, KubeNamed<KubeContext>& out);
support::ReadResult read_value(const support::Input& in, Kubeconfig& out);

// A YAML document as a JSON value: plain scalars true/false, null/~ and decimal
// integers get their types, every other scalar is a text. An error is one line.
tl::expected<nlohmann::json, std::string> yaml_to_json(const std::string& text);

// Reads and parses a kubeconfig file. The error text never holds a value of the file.
tl::expected<Kubeconfig, std::string> read_kubeconfig(const std::string& path);

// How to reach the API server of the current context. Holds the credentials in memory.
struct ClusterConnection {
  std::string server;  // without a trailing "/"
  std::string ca_pem;
  std::string client_cert_pem;
  std::string client_key_pem;
  std::string authorization;  // value of the Authorization header, or empty
  bool insecure = false;
};

// The connection of the kubeconfig's current context: its cluster and user. The error
// text names contexts, clusters, users and files, never a credential.
tl::expected<ClusterConnection, std::string> connection_from_kubeconfig(const Kubeconfig& config);

// Standard base64 (blanks and line breaks ignored, padding optional); none when invalid.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace moxtrellan::collector::k3s
