/*
 * Checks digests against fixed values, then uses Sha256Sum as the yardstick for Sha256Writer. The
 * writer's running Sum must equal the one-shot digest of the bytes its inner writer has taken,
 * both when that writer takes everything and when it stops partway with an error.
 */
#include "tavrilon/core/sha256.h"

#include <gtest/gtest.h>

namespace tavrilon::core {
namespace {

std::span<const std::byte> Bytes(std::string_view s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

TEST(Sha256Sum, GivesLowerCaseHexDigest) {
  EXPECT_EQ(Sha256Sum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Sum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Sum(Bytes("abc")), Sha256Sum("abc"));
}

TEST(Sha256Writer, CopiesAndHashesInOnePassAndSumKeepsStateOpen) {
  std::string copy;
  StringWriter sink(copy);
  Sha256Writer sha = ShaWriter(sink);
  EXPECT_EQ(sha.Sum(), Sha256Sum(""));
  WriteResult first = sha.Write("ab");
  EXPECT_EQ(first.n, 2u);
  EXPECT_TRUE(first.status.has_value());
  // The Sum taken before this write must not have closed or reset the hash, or this digest would
  // differ.
  EXPECT_EQ(sha.Sum(), Sha256Sum("ab"));
  (void)sha.Write("c");
  EXPECT_EQ(sha.Sum(), Sha256Sum("abc"));
  EXPECT_EQ(copy, "abc");
}

// Takes at most `room` bytes in all, then fails.
class ShortWriter final : public Writer {
 public:
  explicit ShortWriter(std::size_t room) : room_(room) {}
  WriteResult Write(std::span<const std::byte> data) override {
    // With room for 4 and 6 bytes offered, n is 4 and room_ drops to 0, so the caller gets a
    // partial count together with the error.
    const std::size_t n = std::min(room_, data.size());
    room_ -= n;
    if (n < data.size()) return {n, errors::Fail(errors::Error("disk full"))};
    return {n, {}};
  }

 private:
  std::size_t room_;
};

TEST(Sha256Writer, HashesOnlyWhatTheInnerWriterTookAndPassesItsError) {
  ShortWriter inner(4);
  Sha256Writer sha = ShaWriter(inner);
  WriteResult r = sha.Write("abcdef");
  EXPECT_EQ(r.n, 4u);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().Message(), "disk full");
  EXPECT_EQ(sha.Sum(), Sha256Sum("abcd"));
}

}  // namespace
}  // namespace tavrilon::core
