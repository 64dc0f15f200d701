#pragma once
#include <string>
#include <vector>

namespace moxtrellan::testkit {

// A certificate and its private key as PEM texts.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// Throwaway certificates for TLS tests, made in memory (EC P-256, valid for a day).
struct TestPki {
  TestCertificate ca;         // self-signed CA ("moxtrellan test CA")
  TestCertificate server;     // signed by the CA; CN "localhost", SAN DNS:localhost and IP:127.0.0.1
  TestCertificate client;     // signed by the CA; CN "moxtrellan-test-client", for client authentication
  TestCertificate untrusted;  // self-signed, CN "localhost" with the same SANs, trusted by nobody
};

TestPki make_test_pki();
// One set made on first use and kept for the test program's life.
const TestPki& shared_test_pki();

// Another certificate signed by `pki`'s CA. Server certificates carry the given
// names as SANs (DNS names, or IP addresses when they parse as one).
TestCertificate issue_client_certificate(const TestPki& pki, const std::string& common_name);
TestCertificate issue_server_certificate(const TestPki& pki, const std::string& common_name,
                                         const std::vector<std::string>& names);

}  // namespace moxtrellan::testkit
