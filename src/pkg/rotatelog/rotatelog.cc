#include "pkg/rotatelog/rotatelog.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "pkg/path/files/files.h"
#include "pkg/rotatelog/backups.h"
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
  LPath lock_path;
  Options options;
  std::mutex mu;
  std::optional<fs::File> file;

  // Shared: an ordinary open, which lives beside other ordinary opens but not
  // beside an exclusive holder.
  std::optional<fs::File> LockShared() const {
    return AcquireLock([&] { return files::OpenFile(lock_path, fs::kRead | fs::kCreate, 0666); });
  }

  std::optional<fs::File> LockExclusive() const {
    // HoldExclusive needs the file to exist.
    if (auto made = files::OpenFile(lock_path, fs::kRead | fs::kCreate, 0666)) (void)made->Close();
    return AcquireLock([&] { return fs::HoldExclusive(lock_path.ToFilesystemPath()); });
  }

  errors::Status Open() {
    ZARVO_ASSIGN_OR_RETURN(file, files::OpenFile(path, fs::kWrite | fs::kAppend | fs::kCreate, 0666));
    return {};
  }

  // True when the open file has reached the limit: it is full, or it is a
  // file that was rotated away (only full files are rotated).
  bool Full() {
    auto end = file->Seek(0, fs::MoveMethod::End);
    return end && static_cast<std::uint64_t>(*end) >= options.max_size;
  }

  // With the lock held exclusively: rotates the file at `path` unless another
  // writer already has (it is then below the limit, or missing), and drops our
  // handle so that the next write opens the current file.
  void Rotate() {
    auto lock = LockExclusive();
    file.reset();
    if (!lock) return;  // renaming without it could lose other writers' lines
    auto info = files::Stat(path);
    if (info && info->size >= options.max_size) {
      const auto now = std::chrono::system_clock::now();
      if (internal::MoveToBackup(path, now)) internal::Prune(path, options, now);
    }
  }
};

Writer::Writer(LPath path, Options options) : state_(std::make_unique<State>()) {
  if (options.max_size == 0) options.max_size = Options{}.max_size;
  state_->lock_path = path.AppendExtension("lock");
  state_->path = std::move(path);
  state_->options = options;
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

errors::Status Writer::Close() {
  std::lock_guard guard(state_->mu);
  if (!state_->file) return {};
  auto closed = state_->file->Close();
  state_->file.reset();
  return closed;
}

}  // namespace rotatelog
