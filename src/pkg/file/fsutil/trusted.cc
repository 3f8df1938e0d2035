/*
 * Opens a file first and judges it afterwards on the open handle, so swapping the name in between
 * does not change what was judged. Both ways in end in Judge but treat links differently: one
 * opens relative to a folder handle and removes a link it meets, the other compares the handle's
 * final path with the path asked for and removes nothing. A missing file keeps its own error, so
 * callers can tell absent from refused.
 */
#include "pkg/file/fsutil/trusted.h"

#include <string>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win32_error.h"

namespace fsutil {

namespace fs = platform::fs;
namespace sec = platform::security;

const errors::Error kErrNotTrusted("not trusted");

namespace {

// "not trusted: <why>", with the sentinel reachable for Is.
errors::Error Refused(std::string_view why) {
  return kErrNotTrusted.WrapAs(fmt::format("{}: {}", kErrNotTrusted.Message(), why));
}
errors::Error Refused(const errors::Error& why) { return Refused(why.Message()); }

// The file, when the open handle shows a plain file owned by SYSTEM or
// Administrators.
errors::Result<fs::File> Judge(fs::File file) {
  auto info = file.Stat();
  if (!info) return errors::Fail(Refused(info.error()));
  if ((info->attributes & (fs::kAttributeDirectory | fs::kAttributeReparsePoint)) != 0) {
    return errors::Fail(Refused(fmt::format("{} is not a plain file", file.Name())));
  }
  auto record = fs::GetSecurityInfo(file);
  if (!record) return errors::Fail(Refused(record.error()));
  // The owner decides because Windows does not let an account without special privileges hand its
  // file to SYSTEM or Administrators.
  if (record->owner != sec::kSidLocalSystem && record->owner != sec::kSidAdministrators) {
    return errors::Fail(Refused(fmt::format("{} is owned by {}, not by SYSTEM or Administrators", file.Name(),
                                            record->owner.empty() ? std::string("nobody") : record->owner)));
  }
  return file;
}

// `path` without the long-path prefix "\\?\" (and "\\?\UNC\" as "\\").
std::string WithoutLongPrefix(std::string_view path) {
  // The longer prefix is tested first because it also begins with the shorter one:
  // "\\?\UNC\srv\share\f" becomes "\\srv\share\f", where cutting 4 characters would leave
  // "UNC\srv\share\f".
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
  return std::string(path);
}

}  // namespace

errors::Result<fs::File> OpenTrustedFile(const fs::Folder& folder, std::string_view name) {
  auto file = folder.OpenFile(name, fs::kRead);
  if (file) return Judge(std::move(*file));
  if (platform::IsNotExist(file.error())) return errors::Fail(file.error());
  // Serves the messages only; the file is reached through the folder's handle.
  const std::string path = folder.Name() + "\\" + std::string(name);
  if (file.error().Code() == fs::kErrorReparsePointEncountered) {
    if (auto removed = folder.Remove(name); !removed) {
      return errors::Fail(Refused(fmt::format("{} is a link, and could not be removed: {}", path, removed.error())));
    }
    return errors::Fail(Refused(fmt::format("{} is a link, removed", path)));
  }
  // Only a plain file is opened: say what else stands there.
  if (auto entry = folder.StatEntry(name); entry && entry->IsDir()) {
    return errors::Fail(Refused(fmt::format("{} is not a plain file", path)));
  }
  return errors::Fail(Refused(file.error()));
}

errors::Result<fs::File> OpenTrustedFileByPath(std::string_view path) {
  auto file = fs::OpenFile(path, fs::kRead);
  if (!file) {
    if (platform::IsNotExist(file.error())) return errors::Fail(file.error());
    return errors::Fail(Refused(file.error()));
  }
  // Asked of the handle, so it names the file really opened. If C:\a is a junction to C:\b,
  // opening C:\a\it gives \\?\C:\b\it, which differs from the path asked for even without its
  // prefix.
  auto final_path = fs::GetFinalPathNameByHandle(*file);
  if (!final_path) return errors::Fail(Refused(final_path.error()));
  if (!wintext::EqualFold(WithoutLongPrefix(*final_path), WithoutLongPrefix(path))) {
    return errors::Fail(Refused(fmt::format("{} leads to {} through a link", path, WithoutLongPrefix(*final_path))));
  }
  return Judge(std::move(*file));
}

}  // namespace fsutil
