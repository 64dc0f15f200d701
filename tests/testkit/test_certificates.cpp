/*
 * Generates a throwaway PKI for the TLS tests: a self-signed CA, a server and a client certificate
 * issued by it, and a self-signed "untrusted" server certificate. make_certificate builds every
 * certificate, with extensions chosen by Role. to_pem turns the certificate and its key into PEM
 * texts. issue reloads the CA from those texts and signs a fresh P-256 key. Every failure throws
 * std::runtime_error through check.
 */
#include "testkit/test_certificates.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/c_ptr.hpp"

namespace moxtrellan::testkit {
namespace {

using KeyPtr = support::CPtr<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = support::CPtr<X509, X509_free>;
using BioPtr = support::CPtr<BIO, BIO_free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // BIO_get_mem_data returns a pointer to the buffered bytes without a terminating null, so the
  // size bounds the copy.
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing issuer and subject lets the "hash" and "keyid:always" values compute key identifiers.
  // For a self-signed certificate both are the certificate itself.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  support::CPtr<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "bad extension");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension failed");
}

std::string san_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    unsigned char address[16];
    // 16 bytes hold an IPv6 address. The parsed bytes are unused; only whether the text parses as
    // an address matters.
    const bool is_ip = inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
    if (!out.empty()) out += ',';
    out += (is_ip ? "IP:" : "DNS:") + name;
  }
  return out;
}

enum class Role { Ca, Server, Client };

// A certificate for `key`, signed by `issuer_key` (self-signed when `issuer` is null).
CertPtr make_certificate(EVP_PKEY* key, const std::string& common_name, Role role, X509* issuer, EVP_PKEY* issuer_key,
                         const std::vector<std::string>& names) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new failed");
  // The value 2 means X.509 version 3, which is needed to carry extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial_bytes[4];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "no random bytes");
  // Masking the top byte with 0x7f keeps the value below 2^31, and the +1 makes it non-zero, so
  // the serial lies in 1..2^31. For example, bytes 00 00 00 00 give serial 1.
  const long serial = static_cast<long>(((serial_bytes[0] & 0x7f) << 24) | (serial_bytes[1] << 16) |
                                        (serial_bytes[2] << 8) | serial_bytes[3]) + 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // notBefore is one hour in the past, which tolerates small clock differences; notAfter is 24
  // hours ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The authority key identifier is added only when a separate issuer exists. With "always", the
  // extension fails when the issuer's key identifier cannot be found.
  if (issuer != nullptr) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  switch (role) {
    case Role::Ca:
      add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
      add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
      break;
    case Role::Server:
      add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
      add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyAgreement");
      add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
      // Only server certificates get subject alternative names, and only when names are given.
      if (!names.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, san_list(names));
      break;
    case Role::Client:
      add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
      add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyAgreement");
      add_extension(cert.get(), signer, NID_ext_key_usage, "clientAuth");
      break;
  }
  // A self-signed certificate is signed with its own key.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing failed");
  return cert;
}

TestCertificate to_pem(X509* cert, EVP_PKEY* key) {
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  check(cert_bio && key_bio, "BIO_new failed");
  check(PEM_write_bio_X509(cert_bio.get(), cert) == 1, "writing a certificate failed");
  check(PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key failed");
  // The certificate text comes first and the key text second, in the order the TestCertificate
  // aggregate expects.
  return {bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

struct LoadedCa {
  CertPtr cert;
  KeyPtr key;
};

// The CA is reparsed from its PEM texts, so issuing needs nothing beyond what TestPki stores.
LoadedCa load_ca(const TestPki& pki) {
  BioPtr cert_bio(BIO_new_mem_buf(pki.ca.cert_pem.data(), static_cast<int>(pki.ca.cert_pem.size())));
  BioPtr key_bio(BIO_new_mem_buf(pki.ca.key_pem.data(), static_cast<int>(pki.ca.key_pem.size())));
  check(cert_bio && key_bio, "BIO_new_mem_buf failed");
  LoadedCa ca{CertPtr(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)),
              KeyPtr(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr))};
  check(ca.cert && ca.key, "the CA's PEM texts do not load");
  return ca;
}

TestCertificate issue(const TestPki& pki, const std::string& common_name, Role role,
                      const std::vector<std::string>& names) {
  const LoadedCa ca = load_ca(pki);
  const KeyPtr key = new_key();
  const CertPtr cert = make_certificate(key.get(), common_name, role, ca.cert.get(), ca.key.get(), names);
  return to_pem(cert.get(), key.get());
}

}  // namespace

TestPki make_test_pki() {
  TestPki pki;
  const KeyPtr ca_key = new_key();
  const CertPtr ca_cert = make_certificate(ca_key.get(), "moxtrellan test CA", Role::Ca, nullptr, nullptr, {});
  pki.ca = to_pem(ca_cert.get(), ca_key.get());
  // The server certificate names both the host name and the IP literal, so a client can verify
  // either "localhost" or 127.0.0.1.
  pki.server = issue(pki, "localhost", Role::Server, {"localhost", "127.0.0.1"});
  pki.client = issue(pki, "moxtrellan-test-client", Role::Client, {});
  const KeyPtr untrusted_key = new_key();
  // The untrusted certificate has the same CN and names as the server certificate but is
  // self-signed, so only its trust chain differs.
  const CertPtr untrusted = make_certificate(untrusted_key.get(), "localhost", Role::Server, nullptr, nullptr,
                                             {"localhost", "127.0.0.1"});
  pki.untrusted = to_pem(untrusted.get(), untrusted_key.get());
  return pki;
}

const TestPki& shared_test_pki() {
  // The function-local static is built once per program, on first use; C++ makes its
  // initialisation thread-safe.
  static const TestPki pki = make_test_pki();
  return pki;
}

TestCertificate issue_client_certificate(const TestPki& pki, const std::string& common_name) {
  // Each call generates a new key and a new random serial.
  return issue(pki, common_name, Role::Client, {});
}

TestCertificate issue_server_certificate(const TestPki& pki, const std::string& common_name,
                                         const std::vector<std::string>& names) {
  return issue(pki, common_name, Role::Server, names);
}

}  // namespace moxtrellan::testkit
