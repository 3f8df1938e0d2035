#include "update/windows/zarvoupdate/updateplan/replace.h"

#include <array>
#include <cstddef>
#include <span>

#include <fmt/format.h>

#include "pkg/path/files/files.h"
#include "platform/fs.h"
#include "tavrilon/core/sha256.h"

namespace zarvoupdate {
namespace {

namespace fs = platform::fs;
using localpath::LPath;

// A core::Writer over an open file.
class FileWriter final : public tavrilon::core::Writer {
 public:
  explicit FileWriter(fs::File& file) : file_(&file) {}
  tavrilon::core::WriteResult Write(std::span<const std::byte> data) override {
    if (auto written = file_->Write(data); !written) return {0, written};
    return {data.size(), {}};
  }

 private:
  fs::File* file_;
};

// The temporary file is removed again unless released.
class TempGuard {
 public:
  explicit TempGuard(const LPath& temp) : temp_(&temp) {}
  ~TempGuard() {
    if (temp_ != nullptr) (void)files::RemoveAll(*temp_);
  }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  void Release() { temp_ = nullptr; }

 private:
  const LPath* temp_;
};

errors::Status Rename(const LPath& from, const LPath& to) {
  return fs::Rename(from.ToFilesystemPath(), to.ToFilesystemPath());
}

}  // namespace

errors::Status CopyVerified(const LPath& source, const LPath& target, const LPath& temp,
                            const tavrilon::core::FileRepr& want) {
  auto in = files::Open(source);
  if (!in) return errors::Fail(in.error().Wrap("Open"));
  auto info = in->Stat();
  if (!info) return errors::Fail(info.error().Wrap("Stat"));

  if (auto removed = files::RemoveAll(temp); !removed) return errors::Fail(removed.error().Wrap("Create"));
  TempGuard guard(temp);  // declared before the file: it is closed before it is removed
  auto out = files::Create(temp);
  if (!out) return errors::Fail(out.error().Wrap("Create"));

  FileWriter writer(*out);
  auto hashing = tavrilon::core::ShaWriter(writer);
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    auto n = in->Read(buffer);
    if (!n) return errors::Fail(n.error().Wrap("Copy"));
    if (*n == 0) break;
    auto written = hashing.Write(std::span<const std::byte>(buffer.data(), *n));
    if (!written.status) return errors::Fail(written.status.error().Wrap("Copy"));
  }
  if (const std::string sum = hashing.Sum(); sum != want.Sha256) {
    return errors::Failf("{}: content does not match the manifest: expected {} got {}", source, want.Sha256, sum);
  }
  if (auto synced = out->Sync(); !synced) return errors::Fail(synced.error().Wrap("Sync"));
  if (auto closed = out->Close(); !closed) return errors::Fail(closed.error().Wrap("Close"));
  if (auto times = files::Chtimes(temp, info->modified, info->modified); !times) {
    return errors::Fail(times.error().Wrap("chtimes"));
  }
  if (auto renamed = Rename(temp, target); !renamed) return errors::Fail(renamed.error().Wrap("Rename"));
  guard.Release();
  // Read-only only once in place: a read-only temporary file left behind by a
  // run that stopped here would block the next run's test.
  if ((info->mode & 0200) == 0) {
    if (auto chmod = fs::Chmod(target.ToFilesystemPath(), info->mode); !chmod) {
      return errors::Fail(chmod.error().Wrap("Chmod"));
    }
  }
  return {};
}

errors::Status WriteFileReplacing(const LPath& path, const LPath& temp, std::string_view data,
                                  std::uint32_t perm) {
  TempGuard guard(temp);
  auto out = files::OpenFile(temp, fs::kWrite | fs::kCreate | fs::kTruncate, perm);
  if (!out) return errors::Fail(out.error());
  if (auto written = out->Write(data); !written) return written;
  if (auto synced = out->Sync(); !synced) return synced;
  if (auto closed = out->Close(); !closed) return closed;
  if (auto renamed = Rename(temp, path); !renamed) return renamed;
  guard.Release();
  return {};
}

}  // namespace zarvoupdate
