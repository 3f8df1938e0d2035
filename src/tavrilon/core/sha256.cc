/*
 * Computes SHA-256 sums as lower-case hex, either in one call over bytes in memory or step by step
 * through a writer that forwards data and hashes what was accepted. Sha256Stream joins the two
 * styles: it pulls blocks from a callback into such a writer with a discarding target. A failure
 * inside OpenSSL ends in Panicf, while errors from the callback are returned.
 */
#include "tavrilon/core/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace tavrilon::core {

namespace {

// Two digits per byte, high half first, so 0x0f gives "0f" and leading zeros are kept.
std::string Hex(const unsigned char* digest, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(std::size_t{length} * 2, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return out;
}

std::span<const std::byte> AsBytes(std::string_view s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

}  // namespace

WriteResult StringWriter::Write(std::span<const std::byte> data) {
  out_->append(reinterpret_cast<const char*>(data.data()), data.size());
  return {data.size(), {}};
}

void Sha256Writer::CtxFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

// Keeps a pointer to `inner`, which must outlive this writer and any writer it is moved into.
Sha256Writer::Sha256Writer(Writer& inner) : ctx_(EVP_MD_CTX_new()), inner_(&inner) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
    errors::Panicf("SHA-256 cannot be set up");
  }
}

Sha256Writer::Sha256Writer(Sha256Writer&&) noexcept = default;
Sha256Writer& Sha256Writer::operator=(Sha256Writer&&) noexcept = default;
Sha256Writer::~Sha256Writer() = default;

WriteResult Sha256Writer::Write(std::span<const std::byte> data) {
  WriteResult result = inner_->Write(data);
  // Hashes just what the inner writer accepted: if it takes 3 of 10 bytes, the sum covers those 3.
  // The min keeps a larger count from reading past `data`.
  const std::size_t taken = std::min(result.n, data.size());
  if (taken > 0 && EVP_DigestUpdate(ctx_.get(), data.data(), taken) != 1) {
    errors::Panicf("SHA-256 update failed");
  }
  return result;
}

WriteResult Sha256Writer::Write(std::string_view data) { return Write(AsBytes(data)); }

std::string Sha256Writer::Sum() const {
  // Finish a copy, so that the running state can take more bytes.
  std::unique_ptr<EVP_MD_CTX, CtxFree> copy(EVP_MD_CTX_new());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest.data(), &length) != 1) {
    errors::Panicf("SHA-256 digest failed");
  }
  // The buffer has room for OpenSSL's largest digest; `length` is 32 here, which gives 64 digits.
  return Hex(digest.data(), length);
}

Sha256Writer ShaWriter(Writer& inner) { return Sha256Writer(inner); }

std::string Sha256Sum(std::span<const std::byte> data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    errors::Panicf("SHA-256 digest failed");
  }
  return Hex(digest.data(), length);
}

std::string Sha256Sum(std::string_view data) { return Sha256Sum(AsBytes(data)); }

// `read` fills the buffer and returns the byte count, with 0 meaning the end. An error from it
// drops the partial sum. A stream that ends at once gives size 0 and the sum of empty input.
errors::Result<StreamSum> Sha256Stream(const std::function<errors::Result<std::size_t>(std::span<std::byte>)>& read) {
  DiscardWriter discard;
  auto hash = ShaWriter(discard);
  std::array<std::byte, 1 << 16> buffer{};
  StreamSum sum;
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(auto n, read(buffer));
    if (n == 0) break;
    (void)hash.Write(std::span<const std::byte>(buffer.data(), n));
    // `n` must not exceed the 65536 bytes offered, as the span above is built from it unchecked.
    sum.size += static_cast<std::int64_t>(n);
  }
  sum.sha256 = hash.Sum();
  return sum;
}

}  // namespace tavrilon::core
