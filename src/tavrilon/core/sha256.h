// SHA-256 of byte strings and of byte streams.
//
// A Sha256Writer sits in front of another Writer: every byte the inner writer
// takes is also fed to a SHA-256 state, so one pass over the data both copies
// and hashes it. Digests are 64 lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace tavrilon::core {

// What a write did: `n` bytes were taken; `status` holds the error when the
// writer failed (then n may be less than the bytes offered).
struct [[nodiscard]] WriteResult {
  std::size_t n = 0;
  errors::Status status;
};

// A sink of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes `data`; a writer that takes fewer bytes than offered reports an error.
  virtual WriteResult Write(std::span<const std::byte> data) = 0;
};

// Appends everything written to a string (used as a byte buffer). Never fails.
class StringWriter final : public Writer {
 public:
  explicit StringWriter(std::string& out) : out_(&out) {}
  WriteResult Write(std::span<const std::byte> data) override;

 private:
  std::string* out_;
};

// Takes and drops everything written. Never fails.
class DiscardWriter final : public Writer {
 public:
  WriteResult Write(std::span<const std::byte> data) override { return {data.size(), {}}; }
};

// A writer that hashes the bytes its inner writer takes. Holds a reference to
// the inner writer, which must outlive it. Movable, not copyable; a moved-from
// writer may only be assigned to or destroyed.
class Sha256Writer final : public Writer {
 public:
  explicit Sha256Writer(Writer& inner);
  Sha256Writer(Sha256Writer&&) noexcept;
  Sha256Writer& operator=(Sha256Writer&&) noexcept;
  ~Sha256Writer() override;

  // Writes `data` to the inner writer, then hashes the first n bytes (those the
  // inner writer took); returns the inner writer's count and error unchanged.
  // Panics only when the SHA-256 implementation itself fails.
  WriteResult Write(std::span<const std::byte> data) override;
  WriteResult Write(std::string_view data);

  // Lower-case hex SHA-256 of the bytes hashed so far; the state stays open for
  // more writes. Panics only when the SHA-256 implementation itself fails.
  [[nodiscard]] std::string Sum() const;

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
  Writer* inner_;
};

// A Sha256Writer with a fresh hash in front of `inner` (which must outlive it).
// Panics only when the SHA-256 implementation cannot be set up.
[[nodiscard]] Sha256Writer ShaWriter(Writer& inner);

// Lower-case hex SHA-256 (64 digits) of `data`. Panics only when the SHA-256
// implementation itself fails.
[[nodiscard]] std::string Sha256Sum(std::string_view data);
[[nodiscard]] std::string Sha256Sum(std::span<const std::byte> data);

// The lower-case hex SHA-256 and the length of a stream.
struct StreamSum {
  std::string sha256;
  std::int64_t size = 0;
};
// Hashes what `read` (which fills the span it is given and returns how many
// bytes it put there, 0 at the end) gives until it gives 0. Returns the first
// error of `read` as it is.
[[nodiscard]] errors::Result<StreamSum> Sha256Stream(
    const std::function<errors::Result<std::size_t>(std::span<std::byte>)>& read);

}  // namespace tavrilon::core
