// Certificates made at test time: a test authority with a server certificate it signed, or a
// self-signed server certificate. Keys are P-256; certificates are valid for a day.
#pragma once

#include <string>
#include <vector>

namespace hv::fakes {

struct ServerCert {
  std::string caPem;    // the authority's certificate; for a self-signed one the server's own
  std::string certPem;  // the server certificate
  std::string keyPem;   // its private key
};

struct CertNames {
  std::vector<std::string> dns = {"localhost"};
  std::vector<std::string> ips = {"127.0.0.1", "::1"};
};

// A new authority and a server certificate for `names` signed by it.
ServerCert MakeCASignedCert(const CertNames& names = {});

// A server certificate for `names` that signs itself (trusted by nobody).
ServerCert MakeSelfSignedCert(const CertNames& names = {});

}  // namespace hv::fakes
