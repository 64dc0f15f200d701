/*
 * Tests for kubeconfig handling: converting YAML to JSON, turning the current context of a
 * kubeconfig into a ClusterConnection (server, PEM texts, authorization header, insecure flag),
 * the exact error texts, and the base64 helpers. The connect helper writes the YAML into a
 * temporary folder, reads it back and resolves it. Read failures get a "read: " prefix, so each
 * error case shows whether it failed while parsing or while resolving.
 */
#include "collector/k3s/kubeconfig.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "collector/k3s/fake_kubernetes_api.hpp"
#include "testkit/agent_process.hpp"

namespace moxtrellan::collector::k3s {
namespace {

using testkit::make_kubeconfig;
using testkit::TempDir;

// The file goes into dir because relative paths in a kubeconfig resolve against the folder holding
// it. Each call overwrites the same config.yaml, so one TempDir can serve many cases.
tl::expected<ClusterConnection, std::string> connect(const TempDir& dir, const std::string& yaml) {
  const auto path = dir.write("config.yaml", yaml);
  auto config = read_kubeconfig(path.string());
  if (!config) return tl::unexpected("read: " + config.error());
  return connection_from_kubeconfig(*config);
}

TEST(YamlToJson, PlainScalarsGetTheirTypesQuotedOnesStayTexts) {
  // Each key tests one scalar rule. Plain true, ~, 42 and -7 get typed values, while 1.5 stays the
  // string "1.5", so fractional numbers are not turned into doubles. Quoted 'true' and "42" stay
  // strings, and the literal block i keeps its trailing newline.
  auto value = yaml_to_json("a: true\nb: 'true'\nc: ~\nd: 42\ne: -7\nf: 1.5\ng: \"42\"\nh: [x, null]\ni: |\n  text\n");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, (nlohmann::json{{"a", true},
                                    {"b", "true"},
                                    {"c", nullptr},
                                    {"d", 42},
                                    {"e", -7},
                                    {"f", "1.5"},
                                    {"g", "42"},
                                    {"h", {"x", nullptr}},
                                    {"i", "text\n"}}));
  // The flow sequence on the first line is never closed, which must give an error naming a line
  // rather than a partial result.
  auto bad = yaml_to_json("a: [1, 2\nb: c");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid YAML at line ")) << bad.error();
}

TEST(YamlToJson, AliasBombIsRefused) {
  // Each anchor holds ten aliases of the one before it, so a has 10 leaves, b has 100, and j, ten
  // levels down, has 10^10. Fully expanded, the document would be enormous, so it has to be
  // refused with a size error.
  std::string yaml = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    const char prev = static_cast<char>(c - 1);
    yaml += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", c, prev);
  }
  auto value = yaml_to_json(yaml);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "the YAML document is too large");
}

TEST(KubeconfigConnection, K3sStyleInlineCertificatesAndToken) {
  TempDir dir;
  // The trailing slash of the server URL is expected to be dropped. The *-data fields come back
  // base64-decoded, and no token or password leaves authorization empty.
  auto connection = connect(dir, make_kubeconfig("https://127.0.0.1:6443/",
                                                 {"client-certificate-data: " + encode_base64("CERT PEM"),
                                                  "client-key-data: " + encode_base64("KEY PEM")},
                                                 {"certificate-authority-data: " + encode_base64("CA PEM")}));
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(connection->server, "https://127.0.0.1:6443");
  EXPECT_EQ(connection->ca_pem, "CA PEM");
  EXPECT_EQ(connection->client_cert_pem, "CERT PEM");
  EXPECT_EQ(connection->client_key_pem, "KEY PEM");
  EXPECT_EQ(connection->authorization, "");
  EXPECT_FALSE(connection->insecure);

  // A token becomes a Bearer header, and insecure-skip-tls-verify: true sets insecure.
  connection = connect(dir, make_kubeconfig("https://k8s.example:6443", {"token: abc.def"}, {"insecure-skip-tls-verify: true"}));
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(connection->authorization, "Bearer abc.def");
  EXPECT_TRUE(connection->insecure);
}

TEST(KubeconfigConnection, FilesRelativeToTheKubeconfigFolder) {
  TempDir dir;
  dir.write("pki/ca.crt", "CA FROM FILE");
  dir.write("pki/client.crt", "CERT FROM FILE");
  dir.write("pki/client.key", "KEY FROM FILE");
  // The spaces and newline around the token file's content are trimmed, giving "Bearer
  // file-token".
  dir.write("token", "  file-token\n");
  auto connection = connect(
      dir, make_kubeconfig("http://127.0.0.1:1",
                           {"client-certificate: pki/client.crt", "client-key: pki/client.key", "tokenFile: token"},
                           {"certificate-authority: pki/ca.crt"}));
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(connection->ca_pem, "CA FROM FILE");
  EXPECT_EQ(connection->client_cert_pem, "CERT FROM FILE");
  EXPECT_EQ(connection->client_key_pem, "KEY FROM FILE");
  EXPECT_EQ(connection->authorization, "Bearer file-token");

  // Username and password become a Basic header over base64 of "admin:s3cret".
  connection = connect(dir, make_kubeconfig("http://127.0.0.1:1", {"username: admin", "password: s3cret"}));
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(connection->authorization, "Basic " + encode_base64("admin:s3cret"));
}

TEST(KubeconfigConnection, ErrorsNameTheFaultAndNoCredential) {
  TempDir dir;
  const std::string server = "https://127.0.0.1:6443";
  struct Case {
    std::string yaml;
    std::string expected;
  };
  // Each case breaks one step of the resolution chain: current context, context, cluster, server,
  // URL scheme, user, base64, key pairing, file reading, exec plugins, field types, and the
  // document shape itself.
  const Case cases[] = {
      {"apiVersion: v1\nclusters: []\n", "the kubeconfig has no current context"},
      {make_kubeconfig(server) + "current-context: other\n", "context \"other\" not found in the kubeconfig"},
      {"current-context: c\ncontexts:\n- name: c\n  context: {cluster: x, user: u}\n",
       "cluster \"x\" not found in the kubeconfig"},
      {"current-context: c\ncontexts:\n- name: c\n  context: {cluster: x, user: u}\nclusters:\n- name: x\n  cluster: {}\n",
       "cluster \"x\" has no server address"},
      {make_kubeconfig("ftp://host"), "the server address of cluster \"default\" is not an http or https URL"},
      {"current-context: c\ncontexts:\n- name: c\n  context: {cluster: x, user: u}\nclusters:\n- name: x\n"
       "  cluster: {server: 'https://h'}\n",
       "user \"u\" not found in the kubeconfig"},
      {make_kubeconfig(server, {"client-key-data: not*base64!SECRET"}), "client-key-data is not valid base64"},
      {make_kubeconfig(server, {"client-certificate-data: " + encode_base64("CERT")}),
       "user \"default\" has a client certificate without a client key"},
      {make_kubeconfig(server, {}, {"certificate-authority: missing/ca.crt"}),
       "cannot read certificate-authority file " + (dir.path() / "missing/ca.crt").string() +
           ": No such file or directory (os error 2)"},
      {make_kubeconfig(server, {"exec: {command: aws, args: [eks, get-token]}"}),
       "user \"default\" needs a credential plugin (exec), which is not supported"},
      {make_kubeconfig(server, {"token: 12345678"}), "read: invalid type: integer, expected a string at users.0.user.token"},
      {"just some text\n", "read: invalid type: string, expected struct Kubeconfig"},
  };
  for (const auto& c : cases) {
    auto connection = connect(dir, c.yaml);
    ASSERT_FALSE(connection) << c.yaml;
    EXPECT_EQ(connection.error(), c.expected) << c.yaml;
    // Errors must not echo credentials. SECRET sits inside the bad base64 value and 12345678 is
    // the integer token, whose error names only the path users.0.user.token.
    EXPECT_EQ(connection.error().find("SECRET"), std::string::npos);
    EXPECT_EQ(connection.error().find("12345678"), std::string::npos);
  }
}

TEST(KubeconfigRead, MissingFileAndBadYaml) {
  // A failed read reports the OS message with the error number appended, with no path prefix.
  auto missing = read_kubeconfig("/nonexistent/k3s.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  TempDir dir;
  auto bad = read_kubeconfig(dir.write("bad.yaml", "clusters: [\n").string());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid YAML at line")) << bad.error();
}

TEST(Base64, DecodesWithOrWithoutPaddingAndRefusesJunk) {
  // Padding is optional and newlines are skipped. A single character cannot carry a whole byte, so
  // "a" is refused, as is "=" in the middle of the text, while empty input decodes to empty.
  EXPECT_EQ(decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(decode_base64("aGVs\nbG8"), "hello");
  EXPECT_EQ(decode_base64("aGVsbA=="), "hell");
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(decode_base64("a"), std::nullopt);
  EXPECT_EQ(decode_base64("aG=sbG8="), std::nullopt);
  EXPECT_EQ(encode_base64("hello"), "aGVsbG8=");
}

}  // namespace
}  // namespace moxtrellan::collector::k3s
