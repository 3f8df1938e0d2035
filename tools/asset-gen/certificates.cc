// The client's TLS identities: two self-signed EC certificates with their
// keys, a revocation list and a certificate request.
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "pkg/sslhandle/sslhandle.h"
#include "asset-gen/secrets.h"

namespace assetgen {

using sslhandle::Bignum;
using sslhandle::Bio;
using sslhandle::BioText;
using sslhandle::Cert;
using sslhandle::Crl;
using sslhandle::Deleter;
using sslhandle::Extension;
using sslhandle::Key;
using sslhandle::NewMemoryBio;
using sslhandle::Request;
using sslhandle::TlsError;

namespace {

using namespace std::chrono;

constexpr const char* kOrganisation = "Zarvo Cloud AS";

// Frees the stack and every extension still on it, so an extension pushed onto it must have no
// other owner left.
void FreeExtensions(STACK_OF(X509_EXTENSION) * stack) { sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free); }
using Extensions = std::unique_ptr<STACK_OF(X509_EXTENSION), Deleter<FreeExtensions>>;
using Time = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME_free>>;
using Integer = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;

// The parts are taken as UTC: At(2023y / 9 / 7, 9h, 5min, 18s) is 09:05:18 UTC on 7 September
// 2023.
constexpr sys_seconds At(year_month_day day, hours h, minutes m, seconds s) {
  return sys_days(day) + h + m + s;
}

// Both ends are passed unchanged to the certificate's notBefore and notAfter fields.
struct Validity {
  sys_seconds not_before;
  sys_seconds not_after;
};

// Overwrites a time field that its certificate still owns. ASN1_TIME_set chooses the encoding by
// year, UTCTime up to 2049 and GeneralizedTime from 2050, so an end in 2123 needs no special case.
// `what` is the text given to TlsError.
errors::Status SetTime(ASN1_TIME* field, sys_seconds time, const char* what) {
  if (ASN1_TIME_set(field, static_cast<time_t>(time.time_since_epoch().count())) == nullptr) {
    return errors::Fail(TlsError(what));
  }
  return {};
}

// Given no field to fill, ASN1_TIME_set allocates one, which the result owns. It is null on
// failure, so callers must test it before use.
Time NewTime(sys_seconds time) {
  return Time(ASN1_TIME_set(nullptr, static_cast<time_t>(time.time_since_epoch().count())));
}

// Appends to the name in place. The first -1 has the length taken from the terminating zero, the
// second puts the entry at the end, and the 0 makes it a component of its own. The organisation
// therefore comes before the common name.
errors::Status SetName(X509_NAME* name, const std::string& common_name) {
  const auto add = [name](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                      -1, -1, 0) == 1;
  };
  if (!add("O", kOrganisation) || !add("CN", common_name)) return errors::Fail(TlsError("subject name"));
  return {};
}

// The extension `nid` with the value in the configuration syntax
// ("critical,digitalSignature"), for `cert` issued by itself.
errors::Result<Extension> NewExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  // Subject and issuer are the same certificate because it signs itself; there is no request or
  // revocation list to refer to. The context only borrows `cert`, which must stay alive while the
  // extension is built.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext) return errors::Fail(TlsError(OBJ_nid2sn(nid)));
  return ext;
}

// Writes the key unencrypted, as no cipher or passphrase is given, in the PKCS#8 form "BEGIN
// PRIVATE KEY". MakeKeys uses the older RSA form instead.
errors::Result<std::string> PrivateKeyPem(EVP_PKEY* key) {
  Bio out = NewMemoryBio();
  if (PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return errors::Fail(TlsError("write private key"));
  }
  return BioText(out.get());
}

// Both members are PEM text, and the key is the one that signed the certificate.
struct Identity {
  std::string certificate;
  std::string key;
};

// An OpenSSL extension number with its value in the syntax NewExtension takes.
struct ExtensionValue {
  int nid;
  const char* value;
};

// A self-signed certificate over a new EC P-256 key, signed with ECDSA and
// SHA-256, with a random serial.
errors::Result<Identity> SelfSigned(const std::string& common_name, Validity validity,
                                    const std::vector<ExtensionValue>& extensions) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return errors::Fail(TlsError("generate EC P-256 key"));
  Cert cert(X509_new());
  Bignum serial(BN_new());
  // Extensions need version 3. A serial of at most 127 bits fits in 16 bytes with the top bit
  // clear, so it is never negative and stays below the 20 bytes X.509 allows. It is written
  // straight into the certificate's own serial field.
  if (!cert || !serial || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    return errors::Fail(TlsError("new certificate"));
  }
  ZARVO_RETURN_IF_ERROR(SetTime(X509_getm_notBefore(cert.get()), validity.not_before, "not before"));
  ZARVO_RETURN_IF_ERROR(SetTime(X509_getm_notAfter(cert.get()), validity.not_after, "not after"));
  ZARVO_RETURN_IF_ERROR(SetName(X509_get_subject_name(cert.get()), common_name));
  // The subject must be complete by now: this call copies it, and a later change would leave
  // issuer and subject different, so the certificate would no longer be self-issued.
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1) {
    return errors::Fail(TlsError("issuer name"));
  }
  // Extensions keep the order of the list. X509_add_ext stores a copy, so `ext` can be freed at
  // the end of each turn.
  for (const auto& [nid, value] : extensions) {
    ZARVO_ASSIGN_OR_RETURN(auto ext, NewExtension(cert.get(), nid, value));
    if (X509_add_ext(cert.get(), ext.get(), -1) != 1) return errors::Fail(TlsError(OBJ_nid2sn(nid)));
  }
  // Signing comes last because the signature covers the names, times, key and extensions set
  // above; changing one afterwards would invalidate it. The call returns the signature's length,
  // hence the test for 0.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return errors::Fail(TlsError("sign certificate"));
  Bio out = NewMemoryBio();
  if (PEM_write_bio_X509(out.get(), cert.get()) != 1) return errors::Fail(TlsError("write certificate"));
  ZARVO_ASSIGN_OR_RETURN(auto key_pem, PrivateKeyPem(key.get()));
  return Identity{BioText(out.get()), std::move(key_pem)};
}

// An empty version-2 revocation list of the organisation, signed with SHA-256
// and RSA by a new key that is thrown away.
errors::Result<std::string> EmptyRevocationList(sys_seconds this_update, sys_seconds next_update) {
  Key signer(EVP_RSA_gen(2048));
  if (!signer) return errors::Fail(TlsError("generate RSA 2048 key"));
  Crl crl(X509_CRL_new());
  Name issuer(X509_NAME_new());
  Integer number(ASN1_INTEGER_new());
  // Either time may be null here; the condition below tests them together with the other
  // allocations.
  Time last = NewTime(this_update);
  Time next = NewTime(next_update);
  if (!crl || !issuer || !number || !last || !next || X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) != 1) {
    return errors::Fail(TlsError("new revocation list"));
  }
  // The issuer gets the same organisation and common name as the subject of the "zarvocloud"
  // certificate.
  ZARVO_RETURN_IF_ERROR(SetName(issuer.get(), "zarvocloud"));
  // The chain stops at the first failure and its order matters: names, times and the list number 1
  // go in first, then the entries are sorted, and the signature covers the result. The setters
  // copy their arguments, so the local objects remain owned here.
  if (X509_CRL_set_issuer_name(crl.get(), issuer.get()) != 1 || X509_CRL_set1_lastUpdate(crl.get(), last.get()) != 1 ||
      X509_CRL_set1_nextUpdate(crl.get(), next.get()) != 1 || ASN1_INTEGER_set(number.get(), 1) != 1 ||
      X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, number.get(), 0, 0) != 1 || X509_CRL_sort(crl.get()) != 1 ||
      X509_CRL_sign(crl.get(), signer.get(), EVP_sha256()) == 0) {
    return errors::Fail(TlsError("sign revocation list"));
  }
  Bio out = NewMemoryBio();
  if (PEM_write_bio_X509_CRL(out.get(), crl.get()) != 1) return errors::Fail(TlsError("write revocation list"));
  return BioText(out.get());
}

// A request for `name` (common name and DNS name) over a new RSA 2048 key,
// signed with SHA-256 and RSA; the key is thrown away.
errors::Result<std::string> CertificateRequest(const std::string& name) {
  Key key(EVP_RSA_gen(2048));
  if (!key) return errors::Fail(TlsError("generate RSA 2048 key"));
  Request request(X509_REQ_new());
  Extensions extensions(sk_X509_EXTENSION_new_null());
  // Version 1 is the only version defined for certificate requests; its encoded value is 0.
  if (!request || !extensions || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1 ||
      X509_REQ_set_pubkey(request.get(), key.get()) != 1) {
    return errors::Fail(TlsError("new certificate request"));
  }
  // This subject holds the common name alone, without the organisation that SetName would add.
  Name subject(X509_NAME_new());
  if (!subject ||
      X509_NAME_add_entry_by_txt(subject.get(), "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0) != 1 ||
      X509_REQ_set_subject_name(request.get(), subject.get()) != 1) {
    return errors::Fail(TlsError("subject name"));
  }
  // For "zarvod" the value is "DNS:zarvod". It refers to no issuer or subject, so the extension
  // can be built without a context.
  const std::string alt_name = "DNS:" + name;
  Extension alt(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, alt_name.c_str()));
  // A push returns the new number of elements, 0 on failure. Until it succeeds `alt` is still the
  // owner, so a failed push frees the extension exactly once.
  if (!alt || sk_X509_EXTENSION_push(extensions.get(), alt.get()) == 0) {
    return errors::Fail(TlsError("subjectAltName"));
  }
  alt.release();  // the stack owns it now
  // The extensions are encoded into the request, which leaves the stack to be freed on return.
  // They must be added before signing to be covered by the signature.
  if (X509_REQ_add_extensions(request.get(), extensions.get()) != 1 ||
      X509_REQ_sign(request.get(), key.get(), EVP_sha256()) == 0) {
    return errors::Fail(TlsError("sign certificate request"));
  }
  Bio out = NewMemoryBio();
  if (PEM_write_bio_X509_REQ(out.get(), request.get()) != 1) {
    return errors::Fail(TlsError("write certificate request"));
  }
  return BioText(out.get());
}

}  // namespace

// Shifts the time first and splits it afterwards, so the two hours carry into the date: 22:30 UTC
// on 31 December becomes 00:30 on 1 January of the next year.
std::string Rfc3339PlusTwo(sys_seconds time) {
  const sys_seconds local = time + hours(2);
  // Rounding down, not towards zero, keeps the time of day non-negative for times before 1970 too.
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss clock(local - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+02:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

errors::Result<std::vector<GeneratedFile>> MakeCertificates() {
  // The dates are constants, so certificates_expires has the same content on every run while keys
  // and serials change.
  const Validity cloud{At(2023y / 9 / 7, 9h, 5min, 18s), At(2123y / 9 / 7, 9h, 5min, 18s)};
  const Validity daemon{At(2023y / 9 / 7, 9h, 4min, 18s), At(2028y / 9 / 5, 9h, 5min, 18s)};
  ZARVO_ASSIGN_OR_RETURN(auto zarvocloud,
                         SelfSigned("zarvocloud", cloud,
                                    {{NID_key_usage, "critical,digitalSignature"},
                                     {NID_ext_key_usage, "clientAuth,serverAuth"}}));
  // Unlike the first identity, this one is marked as a CA that may sign certificates, and it
  // carries a DNS name.
  ZARVO_ASSIGN_OR_RETURN(auto zarvod, SelfSigned("zarvod", daemon,
                                                 {{NID_basic_constraints, "critical,CA:TRUE"},
                                                  {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                                                  {NID_ext_key_usage, "serverAuth"},
                                                  {NID_subject_alt_name, "DNS:zarvod"}}));
  ZARVO_ASSIGN_OR_RETURN(auto crl, EmptyRevocationList(At(2020y / 9 / 28, 8h, 42min, 42s),
                                                       At(2022y / 3 / 28, 8h, 42min, 32s)));
  // The request has a key of its own, so it does not match data/sec/zarvod.key.
  ZARVO_ASSIGN_OR_RETURN(auto csr, CertificateRequest("zarvod"));
  // The expiry text comes from the same value as the "zarvocloud" certificate's notAfter, so the
  // two agree to the second; a new validity needs no second edit.
  return std::vector<GeneratedFile>{
      {"data/sec/certificates_expires", Rfc3339PlusTwo(cloud.not_after)},
      {"data/sec/zarvocloud.crl", std::move(crl)},
      {"data/sec/zarvocloud.crt", std::move(zarvocloud.certificate)},
      {"data/sec/zarvocloud.key", std::move(zarvocloud.key)},
      {"data/sec/zarvod.crt", std::move(zarvod.certificate)},
      {"data/sec/zarvod.csr", std::move(csr)},
      {"data/sec/zarvod.key", std::move(zarvod.key)},
  };
}

}  // namespace assetgen
