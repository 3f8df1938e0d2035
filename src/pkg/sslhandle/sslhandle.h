// Owning handles of the TLS library's objects, and its error text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/errors/errors.h"

namespace sslhandle {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Crl = std::unique_ptr<X509_CRL, Deleter<X509_CRL_free>>;
using Request = std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// The error "tls: <step>: <the library's message for its last failure>", or
// "tls: <step> failed" when the library recorded none; the library's error
// queue is emptied.
[[nodiscard]] errors::Error TlsError(std::string_view step);

// What was written to the memory BIO `bio`; empty when nothing was.
[[nodiscard]] std::string BioText(BIO* bio);

// A new, empty memory BIO; panics when the library cannot allocate one.
[[nodiscard]] Bio NewMemoryBio();

}  // namespace sslhandle
