// Streaming a file's content to a destination that is replaced only when
// the whole content has been written.
#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "pkg/vss/service/copy/snapshot_copy.h"
#include "platform/fs.h"
#include "platform/win32_error.h"

namespace vssservice {

namespace fs = platform::fs;

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

// A name for the temporary file beside `destination` that no one else picks.
std::string TemporaryBeside(std::string_view destination) {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::size_t cut = destination.find_last_of("\\/");
  std::string_view folder = cut == std::string_view::npos ? std::string_view() : destination.substr(0, cut + 1);
  std::string_view name = cut == std::string_view::npos ? destination : destination.substr(cut + 1);
  return fmt::format("{}~{}.{:016x}{:x}.tmp", folder, name, random(), counter.fetch_add(1));
}

// The temporary file's error, told for the destination the caller named.
errors::Error ForDestination(const errors::Error& error, std::string_view op, std::string_view destination) {
  if (auto code = error.Code()) return platform::Win32PathError(op, destination, *code);
  return error;
}

}  // namespace

errors::Result<std::int64_t> CopyFile(std::string_view source, std::string_view destination) {
  if (auto info = fs::Lstat(destination); info && info->IsReparsePoint()) {
    return errors::Fail(errors::Error::WithCode(
        platform::kErrorAccessDenied,
        fmt::format("copy to {} refused: the destination is a link or junction", destination)));
  }
  auto in = fs::OpenFile(source, fs::kRead);
  if (!in) return errors::Fail(in.error());

  const std::string temporary = TemporaryBeside(destination);
  auto out = fs::OpenFile(temporary, fs::kWrite | fs::kCreate | fs::kExclusive, 0666);
  if (!out) return errors::Fail(ForDestination(out.error(), "open", destination));

  auto discard = [&](errors::Error error) -> errors::Result<std::int64_t> {
    if (out->IsOpen()) (void)out->Close();
    (void)fs::Remove(temporary);
    return errors::Fail(std::move(error));
  };

  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
  std::int64_t copied = 0;
  for (;;) {
    auto n = in->Read(std::span<std::byte>(buffer.get(), kBufferSize));
    if (!n) return discard(n.error());
    if (*n == 0) break;
    if (auto written = out->Write(std::span<const std::byte>(buffer.get(), *n)); !written) {
      return discard(ForDestination(written.error(), "write", destination));
    }
    copied += static_cast<std::int64_t>(*n);
  }
  if (auto closed = out->Close(); !closed) return discard(ForDestination(closed.error(), "close", destination));
  if (auto renamed = fs::Rename(temporary, destination); !renamed) return discard(renamed.error());
  return copied;
}

}  // namespace vssservice
