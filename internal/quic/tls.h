// TLS for QUIC on GnuTLS: the server's self-signed certificate and key, and the per-connection
// TLS sessions that ngtcp2 drives. Clients check no certificate; both sides require the ALPN.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/net/byte_stream.h"

struct gnutls_certificate_credentials_st;
struct gnutls_session_int;
struct ngtcp2_crypto_conn_ref;

namespace hv::quic {

using net::error_code;
using net::Result;

struct CertificateFields {
  std::string commonName;
  std::uint64_t serial = 1;
  // Validity from now + notBefore (usually negative) to now + notAfter.
  std::chrono::seconds notBefore{0};
  std::chrono::seconds notAfter{0};
};

// An ECDSA P-256 key and a certificate for it signed by itself.
class ServerCredentials {
 public:
  static Result<std::shared_ptr<ServerCredentials>> SelfSigned(const CertificateFields& fields);
  ~ServerCredentials();
  ServerCredentials(const ServerCredentials&) = delete;
  ServerCredentials& operator=(const ServerCredentials&) = delete;

  gnutls_certificate_credentials_st* Native() const { return cred_; }
  // The certificate in DER form.
  const std::vector<std::uint8_t>& Certificate() const { return der_; }

 private:
  ServerCredentials() = default;
  gnutls_certificate_credentials_st* cred_ = nullptr;
  std::vector<std::uint8_t> der_;
};

// Errors of GnuTLS as error codes (the library's own messages).
const boost::system::error_category& GnutlsCategory();

namespace detail {

using Session = gnutls_session_int*;

// Sessions configured for ngtcp2: TLS 1.3 only, the ALPN required, `ref` reachable from the
// session for the crypto callbacks. The caller deinitialises them.
Result<Session> NewServerSession(const ServerCredentials& creds, std::string_view alpn,
                                 ngtcp2_crypto_conn_ref* ref);
Result<Session> NewClientSession(std::string_view alpn, ngtcp2_crypto_conn_ref* ref);
void DeleteSession(Session s);

}  // namespace detail

}  // namespace hv::quic
