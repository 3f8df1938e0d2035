// The shadow-copy service's TLS identity: a self-signed EC P-256 certificate
// that serves as server certificate and as the clients' only trusted root
// (server name "zarvod"), its PKCS#8 private key, and a client certificate
// issued by it (its key is thrown away: nothing presents it).
#pragma once

#include <string>

#include "base/errors/errors.h"

namespace credentials {

// The name the service's certificate is issued to and clients expect.
inline constexpr const char* kServerName = "zarvod";

struct Identity {
  std::string certificate_pem;         // the service's certificate ("root-ca.pem")
  std::string private_key_pem;         // its key, "-----BEGIN PRIVATE KEY-----"
  std::string client_certificate_pem;  // issued by the certificate ("client-cert.pem")
};

// Subject of the client certificate: an organisation with its postal
// address (empty parts are left out).
struct ClientSubject {
  std::string organisation;
  std::string street;
  std::string locality;
  std::string postal_code;
  std::string country;  // two letters
};

// Makes a fresh identity: the service's certificate has the subject
// O=`organisation`, is a critical CA with critical key usage digital
// signature and certificate signing, extended key usage server
// authentication, a subject key identifier and the DNS name "zarvod"; the
// client certificate has critical key usage digital signature, extended key
// usage client and server authentication and the authority key identifier of
// the service's certificate. Both valid from an hour ago for `valid_days`
// days, signed with ECDSA and SHA-256. Fails with the TLS library's message.
[[nodiscard]] errors::Result<Identity> Generate(const std::string& organisation, const ClientSubject& client,
                                                int valid_days = 3650);

// Checks that the certificate and key PEM texts parse and belong together.
// Fails with the TLS library's message.
[[nodiscard]] errors::Status CheckKeyPair(const std::string& certificate_pem, const std::string& private_key_pem);

// The number of certificates in a PEM text; fails with "AppendCertsFromPEM
// failed" when there is none.
[[nodiscard]] errors::Result<int> CountCertificates(const std::string& pem);

}  // namespace credentials
