/*
 * Writes a set of pseudo-random files whose content follows from the options alone, and parses the
 * sizes that describe such a set. GenerateFiles creates one Random and one buffer and lends both
 * to WriteRandom for file after file. The generator is not reseeded in between, so a file's
 * content depends on the seed and on how much was drawn for the files before it.
 */
#include "release-fixture/generate.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace releasefixture {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kBuffer = 1 << 20;

// xoshiro256** seeded through splitmix64: fast and good enough for content
// that must not compress or repeat.
class Random {
 public:
  explicit Random(std::uint64_t seed) {
    // SplitMix advances `seed` on each call, so the four words differ and cannot all be zero, a
    // state the generator would never leave.
    for (auto& word : s_) word = SplitMix(seed);
  }
  std::uint64_t Next() {
    const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  void Fill(std::string& buffer) {
    std::size_t i = 0;
    for (; i + 8 <= buffer.size(); i += 8) {
      const std::uint64_t word = Next();
      std::memcpy(buffer.data() + i, &word, 8);
    }
    // The remaining 0 to 7 bytes come from one more word. It is drawn even when the size is a
    // multiple of 8 and nothing is left to copy.
    const std::uint64_t word = Next();
    std::memcpy(buffer.data() + i, &word, buffer.size() - i);
  }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  static std::uint64_t SplitMix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t s_[4];
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

errors::Status WriteRandom(const stdfs::path& path, std::int64_t size, Random& random, std::string& buffer) {
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
  if (!out) return errors::Failf("generate: {}: {}", path.string(), std::strerror(errno));
  for (std::int64_t left = size; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
    // The whole buffer is filled even if only n bytes are written, so each chunk advances the
    // generator equally, whatever its length.
    random.Fill(buffer);
    if (std::fwrite(buffer.data(), 1, n, out.get()) != n) {
      return errors::Failf("generate: {}: {}", path.string(), std::strerror(errno));
    }
    left -= static_cast<std::int64_t>(n);
  }
  // Closing by hand reports a failure to write buffered data, which the deleter would ignore;
  // release() keeps the deleter from closing the file again.
  if (std::fclose(out.release()) != 0) return errors::Failf("generate: {}: {}", path.string(), std::strerror(errno));
  return {};
}

}  // namespace

errors::Result<std::vector<stdfs::path>> GenerateFiles(const stdfs::path& folder, const GenerateOptions& options) {
  // count and folders are divisors below, so zero must be refused first.
  if (options.count < 1) return errors::Failf("generate: count {} is below 1", options.count);
  if (options.total_bytes < 0) return errors::Failf("generate: size {} is negative", options.total_bytes);
  if (options.folders < 1) return errors::Failf("generate: folders {} is below 1", options.folders);

  Random random(options.seed);
  std::string buffer(kBuffer, '\0');
  // 10 bytes over 3 files give each = 3 and longer = 1, hence sizes 4, 3 and 3.
  const std::int64_t each = options.total_bytes / options.count;
  const std::int64_t longer = options.total_bytes % options.count;
  std::vector<stdfs::path> files;
  for (std::int64_t i = 0; i < options.count; ++i) {
    // With folders = 3, files 0 to 3 go to the folder itself, d1, d2 and the folder again.
    const std::int64_t sub = i % options.folders;
    const stdfs::path dir = sub == 0 ? folder : folder / fmt::format("d{}", sub);
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return errors::Failf("generate: {}: {}", dir.string(), ec.message());
    stdfs::path file = dir / fmt::format("file-{:05}.bin", i);
    if (auto written = WriteRandom(file, each + (i < longer ? 1 : 0), random, buffer); !written) {
      return errors::Fail(written.error());
    }
    files.push_back(std::move(file));
  }
  return files;
}

errors::Result<std::int64_t> ParseSize(std::string_view text) {
  std::int64_t unit = 1;
  std::string_view digits = text;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K': case 'k': unit = std::int64_t{1} << 10; break;
      case 'M': case 'm': unit = std::int64_t{1} << 20; break;
      case 'G': case 'g': unit = std::int64_t{1} << 30; break;
      default: break;
    }
    // An unknown letter stays in `digits` and fails the digit test below; a suffix on its own
    // leaves nothing, which also fails.
    if (unit != 1) digits.remove_suffix(1);
  }
  std::int64_t value = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9' || value > (std::numeric_limits<std::int64_t>::max() - 9) / 10 / unit) {
      ok = false;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (!ok) return errors::Failf("invalid size {}", text);
  return value * unit;
}

}  // namespace releasefixture
