#pragma once
// OpenSSL pieces of the fake HTTP server's TLS mode.
#include <optional>
#include <string>

#include <openssl/ssl.h>

#include "support/c_ptr.hpp"

namespace moxtrellan::testkit::fake_tls {

using TlsContextPtr = support::CPtr<SSL_CTX, SSL_CTX_free>;
using TlsSessionPtr = support::CPtr<SSL, SSL_free>;

struct ServerTls {
  TlsContextPtr ctx;
  bool verifies_clients = false;
};

// A server context with this certificate (chain) and key; with `client_ca_pem`, client
// certificates are required and verified against it. Throws std::runtime_error.
ServerTls make_server_tls(const std::string& cert_pem, const std::string& key_pem, const std::string& client_ca_pem);

// The subject CN of a certificate (empty text when it has none); nothing without one.
std::optional<std::string> peer_subject_cn(X509* cert);

}  // namespace moxtrellan::testkit::fake_tls
