#include "update/windows/zarvoupdate/updateplan/replace.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include <fmt/format.h>

#include "pkg/path/files/files.h"
#include "pkg/path/files/links.h"
#include "pkg/path/files/tempfile.h"
#include "platform/fs.h"
#include "tavrilon/core/sha256.h"

namespace updateplan {
namespace {

namespace fs = platform::fs;
using localpath::LPath;

// Each copy reads and writes through a buffer of its own.
constexpr std::size_t kCopyBuffer = 1024 * 1024;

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

// The temporary file is removed again unless released. When `file` (which
// must outlive the guard) is open, it is closed and removed where it really
// is, provided that lies below `root` or the guard was told it made the file
// (a folder on its way may have been swapped for a link: a file found
// elsewhere that is not ours is left alone); when it is not open, by path.
class TempGuard {
 public:
  TempGuard(const LPath& temp, fs::File* file, std::string_view root) : temp_(&temp), file_(file), root_(root) {}
  ~TempGuard() {
    if (temp_ == nullptr) return;
    if (file_ == nullptr || !file_->IsOpen()) {
      (void)files::RemoveAll(*temp_);
      return;
    }
    const bool ours = made_ || static_cast<bool>(files::CheckFinalPathWithin(*file_, root_));
    auto where = fs::GetFinalPathNameByHandle(*file_);
    (void)file_->Close();
    if (where && ours) (void)fs::Remove(*where);
  }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  void Made() { made_ = true; }
  void Release() { temp_ = nullptr; }

 private:
  const LPath* temp_;
  fs::File* file_;
  std::string_view root_;
  bool made_ = false;
};

// Opens the temporary file for reading and writing; removes it when that fails.
errors::Result<fs::File> OpenTemp(const LPath& temp, std::string_view step) {
  auto file = files::OpenFile(temp, fs::kReadWrite, 0666);
  if (!file) {
    (void)files::RemoveAll(temp);
    return errors::Fail(file.error().Wrap(step));
  }
  return file;
}

}  // namespace

errors::Result<WrittenTemp> WriteTemp(const LPath& source, const LPath& target, const tavrilon::core::FileRepr& want,
                                      std::string_view root) {
  auto in = files::Open(source);
  if (!in) return errors::Fail(in.error().Wrap("Open"));
  auto info = in->Stat();
  if (!info) return errors::Fail(info.error().Wrap("Stat"));

  auto created = files::CreateTempBeside(target, kCopySuffix, 0666);
  if (!created) return errors::Fail(created.error().Wrap("Create"));
  const LPath& temp = created->path;
  fs::File* out = &created->file;
  TempGuard guard(temp, out, root);
  guard.Made();
  if (auto below = files::CheckFinalPathWithin(*out, root); !below) return errors::Fail(below.error().Wrap("Create"));

  FileWriter writer(*out);
  auto hashing = tavrilon::core::ShaWriter(writer);
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kCopyBuffer);
  for (;;) {
    auto n = in->Read(std::span<std::byte>(buffer.get(), kCopyBuffer));
    if (!n) return errors::Fail(n.error().Wrap("Copy"));
    if (*n == 0) break;
    auto written = hashing.Write(std::span<const std::byte>(buffer.get(), *n));
    if (!written.status) return errors::Fail(written.status.error().Wrap("Copy"));
  }
  if (const std::string sum = hashing.Sum(); sum != want.sha256) {
    return errors::Failf("{}: content does not match the manifest: expected {} got {}", source, want.sha256, sum);
  }
  if (auto closed = out->Close(); !closed) return errors::Fail(closed.error().Wrap("Close"));
  if (auto times = files::Chtimes(temp, info->modified, info->modified); !times) {
    return errors::Fail(times.error().Wrap("chtimes"));
  }
  guard.Release();
  return WrittenTemp{temp, files::Mode(*info)};
}

errors::Status FlushTemp(const LPath& temp, std::string_view root) {
  ZARVO_ASSIGN_OR_RETURN(auto file, OpenTemp(temp, "Sync"));
  TempGuard guard(temp, &file, root);
  if (auto synced = file.Sync(); !synced) return errors::Fail(synced.error().Wrap("Sync"));
  if (auto closed = file.Close(); !closed) return errors::Fail(closed.error().Wrap("Sync"));
  guard.Release();
  return {};
}

void DiscardTemp(const LPath& temp, std::string_view root) {
  auto file = files::OpenFile(temp, fs::kReadWrite, 0666);
  if (!file) return;
  TempGuard guard(temp, &*file, root);
}

errors::Status PutInPlace(const LPath& temp, const LPath& target, std::string_view root, std::uint32_t mode) {
  ZARVO_ASSIGN_OR_RETURN(auto file, OpenTemp(temp, "Rename"));
  TempGuard guard(temp, &file, root);
  // Checked on the open file, then renamed by it within the folder it really
  // is in: a folder swapped after the check takes the file along instead of
  // leading it elsewhere.
  if (auto below = files::CheckFinalPathWithin(file, root); !below) return errors::Fail(below.error().Wrap("Rename"));
  if (auto renamed = fs::RenameByHandle(file, target.Base()); !renamed) {
    return errors::Fail(renamed.error().Wrap("Rename"));
  }
  guard.Release();
  // Read-only only once in place: a read-only temporary file left behind by a
  // run that stopped here would block the next run's test.
  if ((mode & 0200) == 0) {
    if (auto chmod = files::Chmod(file, mode); !chmod) return errors::Fail(chmod.error().Wrap("Chmod"));
  }
  (void)file.Close();
  return {};
}

}  // namespace updateplan
