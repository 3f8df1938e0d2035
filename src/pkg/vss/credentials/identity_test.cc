// The form of the generated certificates, read back with the TLS library.
#include "pkg/vss/credentials/identity.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert Parse(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

std::string CurveOf(X509* cert) {
  char name[64] = {};
  size_t size = 0;
  EVP_PKEY_get_utf8_string_param(X509_get0_pubkey(cert), "group", name, sizeof name, &size);
  return name;
}

TEST(VssIdentity, ServiceCertificateIsASelfSignedP256RootForZarvod) {
  auto identity = credentials::Generate("Zarvo AS", {.organisation = "Zarvo AS", .street = "Gate 1",
                                                     .locality = "Oslo", .postal_code = "0150", .country = "NO"});
  ASSERT_TRUE(identity.has_value()) << identity.error().Message();
  EXPECT_TRUE(identity->private_key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  Cert root = Parse(identity->certificate_pem);
  Cert client = Parse(identity->client_certificate_pem);
  ASSERT_TRUE(root && client);

  EXPECT_EQ(X509_get_version(root.get()), X509_VERSION_3);
  EXPECT_EQ(CurveOf(root.get()), "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(root.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_check_issued(root.get(), root.get()), X509_V_OK);
  EXPECT_EQ(X509_check_ca(root.get()), 1);
  EXPECT_EQ(X509_check_host(root.get(), "zarvod", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(root.get(), "localhost", 0, 0, nullptr), 0);
  EXPECT_EQ(X509_get_key_usage(root.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN));
  EXPECT_EQ(X509_get_extended_key_usage(root.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_NE(X509_get0_subject_key_id(root.get()), nullptr);
  EXPECT_TRUE(credentials::CheckKeyPair(identity->certificate_pem, identity->private_key_pem).has_value());

  // The client certificate: issued by the root, for client and server use.
  EXPECT_EQ(CurveOf(client.get()), "prime256v1");
  EXPECT_EQ(X509_check_issued(root.get(), client.get()), X509_V_OK);
  EXPECT_EQ(X509_verify(client.get(), X509_get0_pubkey(root.get())), 1);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(client.get()), X509_get0_subject_key_id(root.get())),
            0);
  EXPECT_EQ(X509_get_key_usage(client.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(client.get()), static_cast<uint32_t>(XKU_SSL_CLIENT | XKU_SSL_SERVER));
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(client.get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/C=NO/postalCode=0150/L=Oslo/street=Gate 1/O=Zarvo AS");
}

TEST(VssIdentity, EachGenerationMakesANewKey) {
  auto a = credentials::Generate("Zarvo", {});
  auto b = credentials::Generate("Zarvo", {});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->private_key_pem, b->private_key_pem);
  EXPECT_FALSE(credentials::CheckKeyPair(a->certificate_pem, b->private_key_pem).has_value());
}

}  // namespace
