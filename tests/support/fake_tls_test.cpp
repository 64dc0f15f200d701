/*
 * Checks that FakeHttpServer, given PEM material from the shared test PKI, serves HTTPS and, when
 * given a client CA, demands a client certificate; HttpClient acts as the client. Each test builds
 * a server with its own TLS options and sends plain GET requests. It then compares what the client
 * got with what the server recorded: the requests, the connection each came on, and the client
 * certificate's common name.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/http_client.hpp"
#include "testkit/fake_http_server.hpp"
#include "testkit/test_certificates.hpp"

namespace moxtrellan::testkit {
namespace {

using namespace std::chrono_literals;
using support::HttpClient;
using support::HttpClientOptions;
using support::HttpErrorKind;
using support::HttpRequest;

// The caller's options keep every other field; only the timeout is overwritten with 10 s, so a
// hung handshake ends the request instead of stalling the test.
HttpClient client_with(HttpClientOptions options) {
  options.timeout = 10s;
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error().message;
  return std::move(*client);
}

// Only the URL is set; the method keeps HttpRequest's default.
HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

TEST(FakeTlsServer, ServesClientsThatTrustItsCa) {
  FakeHttpServer server(FakeHttpServerOptions{.tls_cert_pem = shared_test_pki().server.cert_pem,
                                              .tls_key_pem = shared_test_pki().server.key_pem});
  // Echoing the target lets the test see which path arrived.
  server.set_handler([](const RecordedRequest& request) { return FakeResponse::json(200, request.target); });
  // rfind with position 0 compares only at the start, so a result of 0 means the URL begins with
  // that prefix.
  ASSERT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u);
  ASSERT_EQ(server.localhost_url().rfind("https://localhost:", 0), 0u);

  auto client = client_with(HttpClientOptions{.ca_pem = shared_test_pki().ca.cert_pem});
  // The certificate names both the host name and the address.
  for (const auto& base : {server.url(), server.localhost_url()}) {
    // Two base URLs times two requests gives the four recorded requests checked below.
    for (int i = 0; i < 2; ++i) {  // a kept-alive TLS connection serves the second request
      const auto response = client.send(get(base + "/api2/json/version"));
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "/api2/json/version");
    }
  }
  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 4u);
  // This server has no client CA, so no client certificate name is recorded.
  EXPECT_FALSE(recorded[0].client_cert_cn.has_value());
  // The first two requests went to the same base URL back to back, so they came on one connection.
  EXPECT_EQ(recorded[0].connection, recorded[1].connection);
}

TEST(FakeTlsServer, UntrustedCertificateFailsUnlessInsecure) {
  FakeHttpServer untrusted(FakeHttpServerOptions{.tls_cert_pem = shared_test_pki().untrusted.cert_pem,
                                                 .tls_key_pem = shared_test_pki().untrusted.key_pem});
  auto verifying = client_with(HttpClientOptions{.ca_pem = shared_test_pki().ca.cert_pem});
  const auto refused = verifying.send(get(untrusted.url() + "/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Transport);
  // The handshake fails before any request is sent, so the server records nothing.
  EXPECT_EQ(untrusted.request_count(), 0u);

  // accept_invalid_certs, with no CA given, lets the same untrusted certificate through.
  auto insecure = client_with(HttpClientOptions{.accept_invalid_certs = true});
  const auto accepted = insecure.send(get(untrusted.url() + "/"));
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(accepted->status, 200);

  // A trusted certificate that does not name the host is refused as well.
  const TestCertificate other = issue_server_certificate(shared_test_pki(), "elsewhere", {"elsewhere.example"});
  FakeHttpServer misnamed(FakeHttpServerOptions{.tls_cert_pem = other.cert_pem, .tls_key_pem = other.key_pem});
  EXPECT_FALSE(verifying.send(get(misnamed.localhost_url() + "/")).has_value());
}

TEST(FakeTlsServer, RequiresAVerifiedClientCertificate) {
  FakeHttpServer server(FakeHttpServerOptions{.tls_cert_pem = shared_test_pki().server.cert_pem,
                                              .tls_key_pem = shared_test_pki().server.key_pem,
                                              .tls_client_ca_pem = shared_test_pki().ca.cert_pem});
  auto anonymous = client_with(HttpClientOptions{.ca_pem = shared_test_pki().ca.cert_pem});
  // Without a client certificate the handshake fails.
  EXPECT_FALSE(anonymous.send(get(server.url() + "/")).has_value());

  auto stranger = client_with(HttpClientOptions{.ca_pem = shared_test_pki().ca.cert_pem,
                                                .client_cert_pem = shared_test_pki().untrusted.cert_pem,
                                                .client_key_pem = shared_test_pki().untrusted.key_pem});
  // A certificate not issued by the client CA is refused as well. Neither failed attempt reaches
  // the handler, so the count stays at 0.
  EXPECT_FALSE(stranger.send(get(server.url() + "/")).has_value());
  EXPECT_EQ(server.request_count(), 0u);

  auto known = client_with(HttpClientOptions{.ca_pem = shared_test_pki().ca.cert_pem,
                                             .client_cert_pem = shared_test_pki().client.cert_pem,
                                             .client_key_pem = shared_test_pki().client.key_pem});
  const auto response = known.send(get(server.url() + "/"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  // A second certificate from the same CA is accepted, and its common name is recorded exactly as
  // issued.
  const TestCertificate admin = issue_client_certificate(shared_test_pki(), "system:admin");
  auto admin_client = client_with(
      HttpClientOptions{.ca_pem = shared_test_pki().ca.cert_pem, .client_cert_pem = admin.cert_pem, .client_key_pem = admin.key_pem});
  ASSERT_TRUE(admin_client.send(get(server.url() + "/")).has_value());

  const auto recorded = server.requests();
  // Only the two successful handshakes produced requests, in the order sent.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].client_cert_cn, "moxtrellan-test-client");
  EXPECT_EQ(recorded[1].client_cert_cn, "system:admin");
}

}  // namespace
}  // namespace moxtrellan::testkit
