// Per-process temporary names beside a target, and the clean-up of those
// whose process has ended.
#include "pkg/path/files/tempfile.h"

#include <charconv>
#include <random>
#include <set>
#include <string>

#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/files/links.h"
#include "platform/process.h"
#include "platform/win32_error.h"

namespace files {
namespace {

namespace fs = platform::fs;
using localpath::LPath;

// Bounds the loop when `draw` keeps giving names that exist.
constexpr int kNameAttempts = 16;
// Has to agree with the {:016x} in the names made below: 64 bits are 16 digits of 4 bits, padded
// with zeros.
constexpr std::size_t kHexDigits = 16;

}  // namespace

errors::Result<TempFile> CreateTempBeside(const LPath& target, std::string_view suffix, std::uint32_t perm) {
  std::random_device random;
  // Built without arguments, it covers the whole 64-bit range, so all 16 digits vary.
  std::uniform_int_distribution<std::uint64_t> digits;
  return CreateTempBeside(target, suffix, perm, [&] { return digits(random); });
}

errors::Result<TempFile> CreateTempBeside(const LPath& target, std::string_view suffix, std::uint32_t perm,
                                          const std::function<std::uint64_t()>& draw) {
  const auto pid = platform::process::GetCurrentProcessId();
  for (int attempt = 1;; ++attempt) {
    LPath path = LPath::FromRaw(fmt::format("{}.{}.{:016x}.{}", target.Raw(), pid, draw(), suffix));
    // kExclusive makes the test for an existing name and the creation one step; a separate check
    // would leave a gap in which the name could appear.
    auto file = OpenFile(path, fs::kReadWrite | fs::kCreate | fs::kExclusive, perm);
    if (file) return TempFile{std::move(path), std::move(*file)};
    // Only a taken name is worth another draw. Other errors, such as a missing folder, are
    // returned at once, and the sixteenth taken name returns its own error.
    if (file.error().Code() != platform::kErrorFileExists || attempt == kNameAttempts) {
      return errors::Fail(file.error());
    }
  }
}

// Tries names as CreateTempBeside does, but creates them by bare name through the open folder, so
// no folder path is looked up again here.
errors::Result<TempIn> CreateTempIn(const fs::Folder& folder, std::string_view name, std::string_view suffix) {
  std::random_device random;
  std::uniform_int_distribution<std::uint64_t> digits;
  const auto pid = platform::process::GetCurrentProcessId();
  for (int attempt = 1;; ++attempt) {
    std::string temp = fmt::format("{}.{}.{:016x}.{}", name, pid, digits(random), suffix);
    auto file = folder.OpenFile(temp, fs::kReadWrite | fs::kCreate | fs::kExclusive);
    if (file) return TempIn{std::move(temp), std::move(*file)};
    if (file.error().Code() != platform::kErrorFileExists || attempt == kNameAttempts) {
      return errors::Fail(file.error());
    }
  }
}

errors::Status ReplaceFile(const LPath& path, std::string_view data, std::uint32_t perm) {
  ZARVO_ASSIGN_OR_RETURN(auto temp, CreateTempBeside(path, "tmp", perm));
  // From here each step runs only if the one before it succeeded, so `written` keeps the first
  // error.
  errors::Status written = temp.file.Write(data);
  // Flushed before the rename, so that `path` does not come to name content that has not reached
  // the disk.
  if (written) written = temp.file.Sync();
  // Only the last component is given: the file stays in the folder it was created in, even if the
  // folder's path leads elsewhere by now.
  if (written) written = fs::RenameByHandle(temp.file, path.Base());
  // After the rename the open file is `path` itself, so there is no temporary file to remove even
  // if Close fails.
  if (written) return temp.file.Close();
  std::string where = temp.path.ToFilesystemPath();
  // Asked while the handle is still open, since it tells where the file really is; the path it was
  // created by is the fallback.
  if (auto final_path = fs::GetFinalPathNameByHandle(temp.file)) where = std::move(*final_path);
  (void)temp.file.Close();
  (void)fs::Remove(where);
  // The results of closing and removing are dropped above, so they cannot hide the error that led
  // here.
  return written;
}

// Read from the right, because the target's own name may hold dots and digits.
// "a.b.c.7.fedcba9876543210.download" loses the suffix, the digits and their dots, leaving
// "a.b.c.7"; the last dot then parts the id 7 from the name "a.b.c".
std::optional<std::uint32_t> TempOwner(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix) || name.size() == suffix.size()) return std::nullopt;
  name.remove_suffix(suffix.size());
  if (!name.ends_with('.')) return std::nullopt;
  name.remove_suffix(1);
  // Room for the digits and the dot before them; without this test the subtraction on the next
  // line could wrap below zero.
  if (name.size() < kHexDigits + 1) return std::nullopt;
  const std::string_view hex = name.substr(name.size() - kHexDigits);
  if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  name.remove_suffix(kHexDigits);
  if (!name.ends_with('.')) return std::nullopt;
  name.remove_suffix(1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view digits = name.substr(dot + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t pid = 0;
  // Digits alone can still be too large: 4294967296 is one above the 32-bit maximum and is
  // reported as out of range.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

void RemoveAbandonedTemps(const LPath& folder, std::string_view suffix) {
  auto info = fs::Lstat(folder.ToFilesystemPath());
  if (!info || IsLinkEntry(*info) || !info->IsDir()) return;
  auto entries = ReadDir(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.IsDir() || IsLinkEntry(entry)) continue;
    const auto owner = TempOwner(entry.name, suffix);
    if (!owner) continue;
    const auto alive = platform::process::CheckAlive(*owner);
    // Only this code is taken to mean that no process has the id. After any other failure, such as
    // access denied, the process may still be running, so its file stays.
    if (alive || alive.error().Code() != platform::kErrorInvalidParameter) continue;
    const LPath path = folder.Join(entry.name);
    if (Remove(path)) logger::Printf("removed the abandoned temporary file {}", path);
  }
}

void RemoveAbandonedTempsBeside(const LPath& root, std::span<const LPath> targets, std::string_view suffix) {
  std::set<std::string> swept;
  for (const LPath& target : targets) {
    const LPath folder = target.MustDir();
    // The folder is noted before the link check, so one that is skipped is not checked again for
    // its other targets.
    if (!swept.insert(folder.Raw()).second) continue;
    // The target's own folder is among those checked, unless it is `root` itself, which
    // RemoveAbandonedTemps looks at.
    if (RefuseLinkedFolders(root, target)) RemoveAbandonedTemps(folder, suffix);
  }
}

}  // namespace files
