#include "pkg/vss/credentials/identity.h"

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "pkg/sslhandle/sslhandle.h"

namespace credentials {

namespace {

using sslhandle::Bignum;
using sslhandle::Bio;
using sslhandle::Cert;
using sslhandle::Extension;
using sslhandle::Key;
using sslhandle::TlsError;

errors::Result<Key> NewP256Key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return errors::Fail(TlsError("generate EC P-256 key"));
  return key;
}

errors::Status AddName(X509_NAME* name, const char* field, const std::string& value) {
  if (value.empty()) return {};
  if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                 -1, -1, 0) != 1) {
    return errors::Fail(TlsError("subject name"));
  }
  return {};
}

errors::Status AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return errors::Fail(TlsError(OBJ_nid2sn(nid)));
  return {};
}

// A version-3 certificate for `key` with a random serial and the validity.
errors::Result<Cert> NewCertificate(EVP_PKEY* key, int valid_days) {
  Cert cert(X509_new());
  Bignum serial(BN_new());
  if (!cert || !serial || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), valid_days, 0, nullptr) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return errors::Fail(TlsError("new certificate"));
  }
  return cert;
}

errors::Result<std::string> ToPem(X509* cert, EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  const bool ok = bio && (cert != nullptr ? PEM_write_bio_X509(bio.get(), cert)
                                          : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                                                     nullptr)) == 1;
  if (!ok) return errors::Fail(TlsError("PEM encoding"));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

errors::Result<Key> ParseKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return errors::Fail(TlsError("private key"));
  return key;
}

errors::Result<Cert> ParseCert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return errors::Fail(TlsError("certificate"));
  return cert;
}

}  // namespace

errors::Result<Identity> Generate(const std::string& organisation, const ClientSubject& client, int valid_days) {
  ZARVO_ASSIGN_OR_RETURN(auto server_key, NewP256Key());
  ZARVO_ASSIGN_OR_RETURN(auto server, NewCertificate(server_key.get(), valid_days));
  X509* root = server.get();
  ZARVO_RETURN_IF_ERROR(AddName(X509_get_subject_name(root), "O", organisation));
  if (X509_set_issuer_name(root, X509_get_subject_name(root)) != 1) return errors::Fail(TlsError("issuer name"));
  const std::string san = std::string("DNS:") + kServerName;
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                   {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_key_identifier, "hash"},
                                   {NID_subject_alt_name, san.c_str()}}) {
    ZARVO_RETURN_IF_ERROR(AddExtension(root, root, nid, value));
  }
  if (X509_sign(root, server_key.get(), EVP_sha256()) == 0) return errors::Fail(TlsError("sign certificate"));

  ZARVO_ASSIGN_OR_RETURN(auto client_key, NewP256Key());
  ZARVO_ASSIGN_OR_RETURN(auto issued, NewCertificate(client_key.get(), valid_days));
  X509* leaf = issued.get();
  X509_NAME* subject = X509_get_subject_name(leaf);
  for (const auto& [field, value] : {std::pair{"C", &client.country},
                                     {"postalCode", &client.postal_code},
                                     {"L", &client.locality},
                                     {"street", &client.street},
                                     {"O", &client.organisation}}) {
    ZARVO_RETURN_IF_ERROR(AddName(subject, field, *value));
  }
  if (X509_set_issuer_name(leaf, X509_get_subject_name(root)) != 1) return errors::Fail(TlsError("issuer name"));
  for (const auto& [nid, value] : {std::pair{NID_key_usage, "critical,digitalSignature"},
                                   {NID_ext_key_usage, "clientAuth,serverAuth"},
                                   {NID_authority_key_identifier, "keyid:always"}}) {
    ZARVO_RETURN_IF_ERROR(AddExtension(leaf, root, nid, value));
  }
  if (X509_sign(leaf, server_key.get(), EVP_sha256()) == 0) return errors::Fail(TlsError("sign certificate"));

  auto cert_pem = ToPem(root, nullptr);
  auto key_pem = ToPem(nullptr, server_key.get());
  auto client_pem = ToPem(leaf, nullptr);
  if (!cert_pem) return errors::Fail(cert_pem.error());
  if (!key_pem) return errors::Fail(key_pem.error());
  if (!client_pem) return errors::Fail(client_pem.error());
  return Identity{*cert_pem, *key_pem, *client_pem};
}

errors::Status CheckKeyPair(const std::string& certificate_pem, const std::string& private_key_pem) {
  ZARVO_ASSIGN_OR_RETURN(auto cert, ParseCert(certificate_pem));
  ZARVO_ASSIGN_OR_RETURN(auto key, ParseKey(private_key_pem));
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return errors::Fail(TlsError("private key does not match public key"));
  }
  return {};
}

errors::Result<int> CountCertificates(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  int count = 0;
  while (bio) {
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    ++count;
  }
  ERR_clear_error();
  if (count == 0) return errors::Failf("AppendCertsFromPEM failed");
  return count;
}

}  // namespace credentials
