#include "internal/quic/tls.h"

#include <ctime>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace hv::quic {

namespace {

constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

class GnutlsErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "gnutls"; }
  std::string message(int ev) const override { return gnutls_strerror(-ev); }
};

error_code gnutlsError(int rv) {
  return {-rv, GnutlsCategory()};
}

// Frees GnuTLS x509 objects on every way out.
struct X509 {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  ~X509() {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  }
};

// The server accepts only a client hello whose ALPN matched ours.
int checkAlpn(gnutls_session_t session, unsigned int, unsigned int, unsigned int,
              const gnutls_datum_t*) {
  gnutls_datum_t selected;
  if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) {
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  return 0;
}

error_code setAlpn(gnutls_session_t s, std::string_view alpn) {
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                       static_cast<unsigned int>(alpn.size())};
  int rv = gnutls_alpn_set_protocols(s, &proto, 1, GNUTLS_ALPN_MANDATORY);
  return rv == 0 ? error_code() : gnutlsError(rv);
}

gnutls_certificate_credentials_t clientCredentials() {
  // No trust anchors and no verification: the QUIC layer does not authenticate the server.
  static gnutls_certificate_credentials_t cred = [] {
    gnutls_certificate_credentials_t c = nullptr;
    gnutls_certificate_allocate_credentials(&c);
    return c;
  }();
  return cred;
}

Result<detail::Session> newSession(unsigned flags, ngtcp2_crypto_conn_ref* ref) {
  gnutls_session_t s = nullptr;
  int rv = gnutls_init(&s, flags | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return gnutlsError(rv);
  rv = gnutls_priority_set_direct(s, kPriority, nullptr);
  if (rv == 0) {
    rv = (flags & GNUTLS_SERVER) ? ngtcp2_crypto_gnutls_configure_server_session(s)
                                 : ngtcp2_crypto_gnutls_configure_client_session(s);
    if (rv != 0) rv = GNUTLS_E_INTERNAL_ERROR;
  }
  if (rv != 0) {
    gnutls_deinit(s);
    return gnutlsError(rv);
  }
  gnutls_session_set_ptr(s, ref);
  return s;
}

}  // namespace

const boost::system::error_category& GnutlsCategory() {
  static const GnutlsErrorCategory category;
  return category;
}

Result<std::shared_ptr<ServerCredentials>> ServerCredentials::SelfSigned(
    const CertificateFields& fields) {
  X509 x;
  int rv = gnutls_x509_privkey_init(&x.key);
  if (rv == 0) {
    rv = gnutls_x509_privkey_generate(x.key, GNUTLS_PK_ECDSA,
                                      GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  }
  if (rv == 0) rv = gnutls_x509_crt_init(&x.crt);
  if (rv == 0) rv = gnutls_x509_crt_set_version(x.crt, 3);
  if (rv == 0) {
    // Serial as a big-endian integer without leading zero bytes.
    unsigned char serial[8];
    std::size_t len = 0;
    for (int shift = 56; shift >= 0; shift -= 8) {
      auto b = static_cast<unsigned char>(fields.serial >> shift);
      if (len == 0 && b == 0 && shift != 0) continue;
      serial[len++] = b;
    }
    rv = gnutls_x509_crt_set_serial(x.crt, serial, len);
  }
  const std::time_t now = std::time(nullptr);
  if (rv == 0) rv = gnutls_x509_crt_set_activation_time(x.crt, now + fields.notBefore.count());
  if (rv == 0) rv = gnutls_x509_crt_set_expiration_time(x.crt, now + fields.notAfter.count());
  if (rv == 0) {
    rv = gnutls_x509_crt_set_dn_by_oid(x.crt, GNUTLS_OID_X520_COMMON_NAME, 0,
                                       fields.commonName.data(), fields.commonName.size());
  }
  if (rv == 0) rv = gnutls_x509_crt_set_key(x.crt, x.key);
  if (rv == 0) rv = gnutls_x509_crt_sign2(x.crt, x.crt, x.key, GNUTLS_DIG_SHA256, 0);
  if (rv != 0) return gnutlsError(rv);

  std::shared_ptr<ServerCredentials> creds(new ServerCredentials());
  gnutls_datum_t der{};
  rv = gnutls_x509_crt_export2(x.crt, GNUTLS_X509_FMT_DER, &der);
  if (rv != 0) return gnutlsError(rv);
  creds->der_.assign(der.data, der.data + der.size);
  gnutls_free(der.data);
  rv = gnutls_certificate_allocate_credentials(&creds->cred_);
  if (rv == 0) rv = gnutls_certificate_set_x509_key(creds->cred_, &x.crt, 1, x.key);
  if (rv != 0) return gnutlsError(rv);
  return creds;
}

ServerCredentials::~ServerCredentials() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

namespace detail {

Result<Session> NewServerSession(const ServerCredentials& creds, std::string_view alpn,
                                 ngtcp2_crypto_conn_ref* ref) {
  auto s = newSession(GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET, ref);
  if (!s) return s;
  int rv = gnutls_credentials_set(*s, GNUTLS_CRD_CERTIFICATE, creds.Native());
  error_code ec = rv == 0 ? setAlpn(*s, alpn) : gnutlsError(rv);
  if (ec) {
    gnutls_deinit(*s);
    return ec;
  }
  gnutls_handshake_set_hook_function(*s, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                     checkAlpn);
  return s;
}

Result<Session> NewClientSession(std::string_view alpn, ngtcp2_crypto_conn_ref* ref) {
  auto s = newSession(GNUTLS_CLIENT, ref);
  if (!s) return s;
  int rv = gnutls_credentials_set(*s, GNUTLS_CRD_CERTIFICATE, clientCredentials());
  error_code ec = rv == 0 ? setAlpn(*s, alpn) : gnutlsError(rv);
  if (ec) {
    gnutls_deinit(*s);
    return ec;
  }
  return s;
}

void DeleteSession(Session s) {
  if (s) gnutls_deinit(s);
}

}  // namespace detail

}  // namespace hv::quic
