/*
 * Carries OpenSSL failures and memory BIO contents over into the program's own errors and strings.
 */
#include "pkg/sslhandle/sslhandle.h"

#include <openssl/err.h>

namespace sslhandle {

errors::Error TlsError(std::string_view step) {
  const unsigned long code = ERR_get_error();
  // Comes after ERR_get_error has taken the oldest entry, as clearing first would lose it.
  ERR_clear_error();
  if (code == 0) return errors::Errorf("tls: {} failed", step);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return errors::Errorf("tls: {}: {}", step, text);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The bytes stay the BIO's and have no terminating zero.
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

Bio NewMemoryBio() {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio) errors::Panicf("{}", TlsError("new memory BIO").Message());
  return bio;
}

}  // namespace sslhandle
