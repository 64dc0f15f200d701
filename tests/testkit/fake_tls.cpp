/*
 * Builds the OpenSSL server context for the fake HTTP server's TLS mode and reads the common name
 * from a peer certificate. make_server_tls loads the certificate chain and the private key from
 * PEM texts, checks that they match, and, when client CAs are given, installs them both for
 * verification and as the list of acceptable CAs, then sets verifies_clients. Every failure goes
 * through tls_fail, which empties OpenSSL's error queue and throws std::runtime_error.
 */
#include "testkit/fake_tls.hpp"

#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace moxtrellan::testkit::fake_tls {
namespace {

using BioPtr = support::CPtr<BIO, BIO_free>;
using CertPtr = support::CPtr<X509, X509_free>;

// Emptying the queue keeps errors from the failed step from surfacing in later OpenSSL calls on
// this thread.
[[noreturn]] void tls_fail(std::string_view what) {
  ERR_clear_error();
  throw std::runtime_error(fmt::format("fake HTTP server: {}", what));
}

BioPtr pem_bio(const std::string& pem) {
  // The memory BIO reads `pem` in place, so the string must outlive the returned BIO.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) tls_fail("BIO_new_mem_buf failed");
  return bio;
}

std::vector<CertPtr> read_certificates(const std::string& pem) {
  const auto bio = pem_bio(pem);
  std::vector<CertPtr> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  ERR_clear_error();  // the end of the text
  return certs;
}

}  // namespace

std::optional<std::string> peer_subject_cn(X509* cert) {
  if (cert == nullptr) return std::nullopt;
  std::array<char, 256> buffer{};
  const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buffer.data(),
                                               static_cast<int>(buffer.size()));
  // A null certificate gives nullopt, while a certificate without a CN (length -1) gives an empty
  // string.
  return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

ServerTls make_server_tls(const std::string& cert_pem, const std::string& key_pem, const std::string& client_ca_pem) {
  ServerTls tls{TlsContextPtr(SSL_CTX_new(TLS_server_method())), false};
  if (!tls.ctx) tls_fail("SSL_CTX_new failed");
  // Clients that offer only protocols older than TLS 1.2 fail the handshake.
  SSL_CTX_set_min_proto_version(tls.ctx.get(), TLS1_2_VERSION);
  // These modes let SSL_write report a partial write and accept a retry from a different buffer
  // address holding the same bytes.
  SSL_CTX_set_mode(tls.ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  auto chain = read_certificates(cert_pem);
  if (chain.empty()) tls_fail("no certificate in tls_cert_pem");
  // The first certificate is the server's own. The rest are sent after it, in the order given.
  if (SSL_CTX_use_certificate(tls.ctx.get(), chain.front().get()) != 1) tls_fail("the certificate is refused");
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(tls.ctx.get(), chain[i].get()) != 1) tls_fail("a chain certificate is refused");
  }
  const auto key_bio = pem_bio(key_pem);
  support::CPtr<EVP_PKEY, EVP_PKEY_free> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // The checks short-circuit: a key that fails to parse never reaches SSL_CTX_use_PrivateKey.
  // SSL_CTX_check_private_key rejects a key that does not belong to the certificate.
  if (!key || SSL_CTX_use_PrivateKey(tls.ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(tls.ctx.get()) != 1) {
    tls_fail("tls_key_pem does not hold the certificate's key");
  }
  if (!client_ca_pem.empty()) {
    const auto cas = read_certificates(client_ca_pem);
    if (cas.empty()) tls_fail("no certificate in tls_client_ca_pem");
    X509_STORE* store = SSL_CTX_get_cert_store(tls.ctx.get());
    for (const auto& ca : cas) {
      // The store makes each CA trusted for verifying clients. SSL_CTX_add_client_CA names it in
      // the certificate request sent to clients.
      if (X509_STORE_add_cert(store, ca.get()) != 1 || SSL_CTX_add_client_CA(tls.ctx.get(), ca.get()) != 1) {
        tls_fail("a client CA is refused");
      }
    }
    // A client that sends no certificate fails the handshake. The null callback leaves the default
    // verification result in force.
    SSL_CTX_set_verify(tls.ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    tls.verifies_clients = true;
  }
  return tls;
}

}  // namespace moxtrellan::testkit::fake_tls
