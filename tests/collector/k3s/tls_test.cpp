/*
 * Runs a K3S collector against a fake Kubernetes API served over TLS that also asks for a client
 * certificate. Each test writes a kubeconfig naming the fake server, with the cluster and user
 * lines it needs, then builds the collector through its factory and reads its health check. One
 * set of test certificates, made once per suite, supplies the CA, the server's, the client's and
 * an untrusted server certificate. The server's request log shows whether the handshake got as far
 * as an HTTP request and which client certificate it saw.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/k3s/fake_kubernetes_api.hpp"
#include "collector/k3s/k3s_collector.hpp"
#include "collector/k3s/kubeconfig.hpp"
#include "testkit/agent_process.hpp"
#include "testkit/test_certificates.hpp"

namespace moxtrellan::collector::k3s {
namespace {

using testkit::FakeKubernetesApi;
using testkit::make_kubeconfig;

// The API over TLS: the server's certificate checked against the kubeconfig's CA,
// the client known by its certificate, as in a K3S kubeconfig.
class K3sTlsTest : public ::testing::Test {
 protected:
  // The certificates are made once for the whole suite; every test shares the same CA and
  // certificates.
  static void SetUpTestSuite() { pki_ = std::make_unique<testkit::TestPki>(testkit::make_test_pki()); }
  static void TearDownTestSuite() { pki_.reset(); }

  // Serves the given certificate and requires client certificates signed by the suite's CA.
  static testkit::FakeHttpServerOptions server_options(const testkit::TestCertificate& cert) {
    testkit::FakeHttpServerOptions options;
    options.tls_cert_pem = cert.cert_pem;
    options.tls_key_pem = cert.key_pem;
    options.tls_client_ca_pem = pki_->ca.cert_pem;
    return options;
  }

  // Writes a fresh kubeconfig for this server with the given cluster lines. Unless
  // with_client_cert is false, it adds the client certificate and key as base64 data. It then
  // returns the health check of a collector built from that file.
  HealthStatus health(FakeKubernetesApi& api, const std::vector<std::string>& cluster_lines, bool with_client_cert = true) {
    std::vector<std::string> user_lines;
    if (with_client_cert) {
      user_lines = {"client-certificate-data: " + encode_base64(pki_->client.cert_pem),
                    "client-key-data: " + encode_base64(pki_->client.key_pem)};
    }
    const auto path = dir_.write("k3s.yaml", make_kubeconfig(api.url(), user_lines, cluster_lines));
    auto collector = K3sCollectorFactory().create({{"kubeconfig", path.string()}}, {});
    EXPECT_TRUE(collector) << collector.error().display();
    if (!collector) return HealthStatus::unhealthy("no collector");
    return (*collector)->health_check();
  }

  static std::unique_ptr<testkit::TestPki> pki_;
  testkit::TempDir dir_;
};

// The static member needs a definition outside the class; it stays empty until SetUpTestSuite
// runs.
std::unique_ptr<testkit::TestPki> K3sTlsTest::pki_;

TEST_F(K3sTlsTest, ClientCertificateAndClusterCa) {
  FakeKubernetesApi api(server_options(pki_->server));
  EXPECT_EQ(health(api, {"certificate-authority-data: " + encode_base64(pki_->ca.cert_pem)}), HealthStatus::healthy());
  // One health check makes exactly one request, and the server records the common name of the
  // client certificate it verified.
  const auto requests = api.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].client_cert_cn, "moxtrellan-test-client");
}

TEST_F(K3sTlsTest, VerificationStaysOnUnlessTheKubeconfigSkipsIt) {
  FakeKubernetesApi untrusted(server_options(pki_->untrusted));
  // The untrusted server certificate must not be accepted against the kubeconfig's CA.
  const auto refused = health(untrusted, {"certificate-authority-data: " + encode_base64(pki_->ca.cert_pem)});
  EXPECT_EQ(refused.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_TRUE(refused.message().starts_with("Cannot reach K3S API: ")) << refused.message();
  // No request reached the server, so the connection failed during the handshake, before any HTTP
  // was sent.
  EXPECT_EQ(untrusted.server().request_count(), 0u);

  // The same server passes once the kubeconfig turns verification off.
  EXPECT_EQ(health(untrusted, {"insecure-skip-tls-verify: true"}), HealthStatus::healthy());
}

TEST_F(K3sTlsTest, ServerThatWantsAClientCertificateRefusesOneWithout) {
  FakeKubernetesApi api(server_options(pki_->server));
  // The client certificate is left out, so the server must end the handshake before any request.
  const auto status = health(api, {"certificate-authority-data: " + encode_base64(pki_->ca.cert_pem)}, false);
  EXPECT_EQ(status.kind(), HealthStatus::Kind::Unhealthy);
  EXPECT_EQ(api.server().request_count(), 0u);
}

}  // namespace
}  // namespace moxtrellan::collector::k3s
