#include "pkg/rotatelog/rotatelog.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "pkg/file/sharedfolder/sharedfolder.h"
#include "pkg/rotatelog/backups.h"
#include "pkg/rotatelog/ownfile.h"
#include "platform/fs.h"
#include "platform/win32_error.h"

namespace rotatelog {
namespace {

namespace fs = platform::fs;
using localpath::LPath;

// How long a writer waits for the lock before it writes without it.
constexpr auto kLockPatience = std::chrono::seconds(60);

// Retries `open` while it fails with a sharing violation (the other kind of
// holder has the lock), with growing pauses, until the patience runs out.
// nullopt: no lock (given up, or the lock file cannot be opened at all).
template <typename OpenFn>
std::optional<fs::File> AcquireLock(OpenFn open) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    auto lock = open();
    if (lock) return std::move(*lock);
    if (lock.error().Code() != platform::kErrorSharingViolation) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20'000));
  }
}

}  // namespace

struct Writer::State {
  LPath path;
  std::string name;
  std::string lock_name;
  Options options;
  std::optional<fs::Folder> folder;
  std::mutex mu;
  std::optional<fs::File> file;

  [[nodiscard]] internal::Trust LogTrust() const {
    return {&options.trusted_owners, &options.log_record, &options.taken_over_owner};
  }
  [[nodiscard]] internal::Trust LockTrust() const {
    return {&options.trusted_owners, &options.lock_record, &options.taken_over_owner};
  }

  // The folder, opened at the first call.
  errors::Result<const fs::Folder*> Folder() {
    if (!folder) {
      const auto dir = path.Dir();
      if (!dir) return errors::Fail(errors::Error::WithCode(platform::kErrorPathNotFound, path.String()));
      auto opened = fs::Folder::Open(dir->String());
      if (!opened) {
        // The file's path does not exist, as CreateFile says of a missing folder.
        if (opened.error().Code() == platform::kErrorFileNotFound) {
          return errors::Fail(errors::Error::WithCode(platform::kErrorPathNotFound, opened.error().Message()));
        }
        return errors::Fail(opened.error());
      }
      folder = std::move(*opened);
    }
    return &*folder;
  }

  errors::Result<fs::File> OpenLog(std::uint32_t flags, bool create) {
    ZARVO_ASSIGN_OR_RETURN(const fs::Folder* dir, Folder());
    return internal::OpenOwn(*dir, name, flags, create, LogTrust());
  }

  errors::Result<fs::File> OpenLock() {
    ZARVO_ASSIGN_OR_RETURN(const fs::Folder* dir, Folder());
    return internal::OpenOwn(*dir, lock_name, fs::kRead, true, LockTrust());
  }

  // Shared: an ordinary open, which lives beside other ordinary opens but not
  // beside an exclusive holder.
  std::optional<fs::File> LockShared() {
    return AcquireLock([&] { return OpenLock(); });
  }

  // Exclusive: the lock is made and judged as for a shared hold, then held
  // without sharing by handle; the file held must be the writer's own.
  std::optional<fs::File> LockExclusive() {
    return AcquireLock([&]() -> errors::Result<fs::File> {
      ZARVO_ASSIGN_OR_RETURN(auto judged, OpenLock());
      (void)judged.Close();
      ZARVO_ASSIGN_OR_RETURN(const fs::Folder* dir, Folder());
      ZARVO_ASSIGN_OR_RETURN(auto held, dir->HoldFile(lock_name));
      auto own = sharedfolder::OwnedByOneOf(held, options.trusted_owners);
      if (!own || !*own) {
        return errors::Fail(errors::Error::WithCode(
            platform::kErrorAccessDenied, fmt::format("{}: the lock held is not the writer's own", held.Name())));
      }
      return held;
    });
  }

  errors::Status Open() {
    ZARVO_ASSIGN_OR_RETURN(file, OpenLog(fs::kWrite | fs::kAppend, true));
    return {};
  }

  // True when the open file has reached the limit: it is full, or it is a
  // file that was rotated away (only full files are rotated).
  bool Full() {
    auto end = file->Seek(0, fs::MoveMethod::End);
    return end && static_cast<std::uint64_t>(*end) >= options.max_size;
  }

  // With the lock held exclusively: rotates the log unless another writer
  // already has (it is then below the limit, or missing), and drops our
  // handle so that the next write opens the current file.
  void Rotate() {
    auto lock = LockExclusive();
    file.reset();
    if (!lock) return;  // renaming without it could lose other writers' lines
    auto current = OpenLog(fs::kRead, false);
    if (!current) return;
    auto info = current->Stat();
    (void)current->Close();
    if (info && info->size >= options.max_size) {
      const auto now = std::chrono::system_clock::now();
      const fs::Folder& dir = *folder;
      if (internal::MoveToBackup(dir, name, now)) internal::Prune(dir, name, options, LogTrust(), now);
    }
  }
};

Writer::Writer(fs::Folder folder, std::string name, Options options) : state_(std::make_unique<State>()) {
  if (options.max_size == 0) options.max_size = Options{}.max_size;
  state_->path = localpath::NewFromAbsolute(folder.Name(), {name});
  state_->lock_name = name + ".lock";
  state_->name = std::move(name);
  state_->folder = std::move(folder);
  state_->options = std::move(options);
}

Writer::Writer(LPath path, Options options) : state_(std::make_unique<State>()) {
  if (options.max_size == 0) options.max_size = Options{}.max_size;
  state_->name = path.Base();
  state_->lock_name = state_->name + ".lock";
  state_->path = std::move(path);
  state_->options = std::move(options);
}

Writer::~Writer() = default;

const LPath& Writer::Path() const { return state_->path; }

errors::Status Writer::Write(std::string_view line) {
  State& s = *state_;
  std::lock_guard guard(s.mu);
  for (int attempt = 0;; ++attempt) {
    {
      auto lock = s.LockShared();
      if (!s.file) {
        if (auto opened = s.Open(); !opened) return opened;
      }
      // A full file is rotated once; should it still be full afterwards (the
      // rename failed, or the lock was given up on) the line goes to it anyway.
      if (attempt > 0 || !s.Full()) return s.file->Write(line);
    }
    s.Rotate();
  }
}

errors::Status Writer::SetAttributes(std::uint32_t attributes) {
  State& s = *state_;
  std::lock_guard guard(s.mu);
  if (s.file) return s.file->SetAttributes(attributes);
  ZARVO_ASSIGN_OR_RETURN(auto opened, s.OpenLog(fs::kRead, false));
  return opened.SetAttributes(attributes);
}

errors::Status Writer::Close() {
  std::lock_guard guard(state_->mu);
  if (!state_->file) return {};
  auto closed = state_->file->Close();
  state_->file.reset();
  return closed;
}

}  // namespace rotatelog
