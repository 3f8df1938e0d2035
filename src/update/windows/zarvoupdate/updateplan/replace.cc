#include "update/windows/zarvoupdate/updateplan/replace.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/tempfile.h"
#include "pkg/testhold/testhold.h"
#include "platform/fs.h"
#include "platform/win32_error.h"
#include "tavrilon/core/sha256.h"

namespace updateplan {
namespace {

namespace fs = platform::fs;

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

// The temporary file `name` of `folder` is closed (when open) and removed
// from that folder again unless released.
class TempGuard {
 public:
  TempGuard(const fs::Folder& folder, std::string_view name, fs::File* file)
      : folder_(&folder), name_(name), file_(file) {}
  ~TempGuard() {
    if (folder_ == nullptr) return;
    if (file_ != nullptr && file_->IsOpen()) (void)file_->Close();
    (void)folder_->Remove(name_);
  }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  void Release() { folder_ = nullptr; }

 private:
  const fs::Folder* folder_;
  std::string name_;
  fs::File* file_;
};

// Opens the temporary file for reading and writing, never through a link;
// removes it when that fails.
errors::Result<fs::File> OpenTemp(const Place& target, std::string_view temp, std::string_view step) {
  auto file = target.folder->OpenFile(temp, fs::kReadWrite);
  if (!file) {
    (void)target.folder->Remove(temp);
    return errors::Fail(file.error().Wrap(step));
  }
  return file;
}

}  // namespace

errors::Result<WrittenTemp> WriteTemp(const Place& source, const Place& target, const tavrilon::core::FileRepr& want) {
  auto in = source.folder->OpenFile(source.name, fs::kRead);
  if (!in) return errors::Fail(in.error().Wrap("Open"));
  auto info = in->Stat();
  if (!info) return errors::Fail(info.error().Wrap("Stat"));

  testhold::Reached(testhold::kWriting, target.display);
  auto created = files::CreateTempIn(*target.folder, target.name, kCopySuffix);
  if (!created) return errors::Fail(created.error().Wrap("Create"));
  fs::File& out = created->file;
  TempGuard guard(*target.folder, created->name, &out);

  FileWriter writer(out);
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
    return errors::Failf("{}: content does not match the manifest: expected {} got {}", source.display, want.sha256,
                         sum);
  }
  if (auto times = out.SetTimes(info->modified, info->modified); !times) {
    return errors::Fail(times.error().Wrap("chtimes"));
  }
  if (auto closed = out.Close(); !closed) return errors::Fail(closed.error().Wrap("Close"));
  guard.Release();
  return WrittenTemp{std::move(created->name), files::Mode(*info)};
}

errors::Status FlushTemp(const Place& target, std::string_view temp) {
  ZARVO_ASSIGN_OR_RETURN(auto file, OpenTemp(target, temp, "Sync"));
  TempGuard guard(*target.folder, temp, &file);
  if (auto synced = file.Sync(); !synced) return errors::Fail(synced.error().Wrap("Sync"));
  if (auto closed = file.Close(); !closed) return errors::Fail(closed.error().Wrap("Sync"));
  guard.Release();
  return {};
}

void DiscardTemp(const Place& target, std::string_view temp) { (void)target.folder->Remove(temp); }

errors::Status PutInPlace(const Place& target, std::string_view temp, std::uint32_t mode) {
  ZARVO_ASSIGN_OR_RETURN(auto file, OpenTemp(target, temp, "Rename"));
  TempGuard guard(*target.folder, temp, &file);
  testhold::Reached(testhold::kRenaming, target.display);
  const fs::Folder& folder = *target.folder;
  auto renamed = folder.Rename(temp, folder, target.name, true);
  if (!renamed && renamed.error().Code() == platform::kErrorAccessDenied) {
    // A link is replaced as a link: removed itself, never followed (whatever
    // stands there now is the entry removed, never what it leads to).
    auto entry = folder.StatEntry(target.name);
    if (entry && entry->IsReparsePoint() && folder.Remove(target.name)) {
      renamed = folder.Rename(temp, folder, target.name, true);
    }
  }
  if (!renamed) return errors::Fail(renamed.error().Wrap("Rename"));
  guard.Release();
  testhold::Reached(testhold::kRenamed, target.display);
  // Read-only only once in place: a read-only temporary file left behind by a
  // run that stopped here would block the next run's test.
  if ((mode & 0200) == 0) {
    if (auto chmod = files::Chmod(file, mode); !chmod) return errors::Fail(chmod.error().Wrap("Chmod"));
  }
  (void)file.Close();
  return {};
}

void RemoveAbandonedTempsIn(const fs::Folder& folder, std::string_view display) {
  auto entries = folder.List();
  if (!entries) return;
  testhold::Reached(testhold::kListed, display);
  for (const auto& entry : *entries) {
    if (entry.IsDir() || entry.IsReparsePoint()) continue;
    const auto owner = files::TempOwner(entry.name, kCopySuffix);
    if (!owner) continue;
    const auto alive = platform::process::CheckAlive(*owner);
    if (alive || alive.error().Code() != platform::kErrorInvalidParameter) continue;
    // The entry itself goes, whatever stands under that name by now: a link
    // as a link, never what it leads to.
    if (folder.Remove(entry.name)) logger::Printf("removed the abandoned temporary file {}\\{}", display, entry.name);
  }
}

}  // namespace updateplan
