/*
 * Most functions here only convert the path and forward the call. The rest add their own handling:
 * Open reduces some errors, the read and write helpers loop or combine results, and Mode and Chmod
 * translate between Go's permission bits and the Windows attributes.
 */
#include "pkg/path/files/files.h"

#include "platform/win32_error.h"

namespace files {

namespace fs = platform::fs;

namespace {

// The attributes Go gives a file it creates with `perm`.
std::uint32_t CreationAttributes(std::uint32_t perm) {
  // 0666 contains 0200 and gives a normal file; 0444 does not and gives a read-only one.
  return (perm & 0200) != 0 ? fs::kAttributeNormal : fs::kAttributeReadOnly;
}

}  // namespace

errors::Result<File> Open(const LPath& p) {
  auto file = fs::OpenFile(p.ToFilesystemPath(), fs::kRead);
  if (file) return file;
  const errors::Error& error = file.error();
  if (platform::IsPermission(error) || platform::IsNotExist(error)) return file;
  // An error without a Win32 code has nothing to reduce to and is returned as it came.
  if (const auto code = error.Code()) return errors::Fail(platform::Win32Error(*code));
  return file;
}

errors::Result<File> OpenFile(const LPath& p, std::uint32_t flags, std::uint32_t perm) {
  return fs::OpenFile(p.ToFilesystemPath(), flags, CreationAttributes(perm));
}

errors::Result<File> Create(const LPath& p) {
  return fs::OpenFile(p.ToFilesystemPath(), fs::kReadWrite | fs::kCreate | fs::kTruncate);
}

errors::Result<std::string> ReadFile(const LPath& p) {
  ZARVO_ASSIGN_OR_RETURN(auto file, fs::OpenFile(p.ToFilesystemPath(), fs::kRead));
  return ReadAll(file);
}

errors::Result<std::string> ReadAll(fs::File& file) {
  std::string content;
  std::byte buffer[64 * 1024];
  for (;;) {
    // A read may fill only part of the buffer, so just n bytes are appended. A failed read
    // discards what was collected.
    ZARVO_ASSIGN_OR_RETURN(auto n, file.Read(buffer));
    if (n == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), n);
  }
  return content;
}

errors::Status WriteFile(const LPath& p, std::string_view data, std::uint32_t perm) {
  auto file = fs::OpenFile(p.ToFilesystemPath(), fs::kWrite | fs::kCreate | fs::kTruncate,
                           CreationAttributes(perm));
  if (!file) return errors::Fail(file.error());
  // The file is closed even after a failed write, and the write's error then takes precedence over
  // the close's.
  auto written = file->Write(data);
  auto closed = file->Close();
  if (!written) return written;
  return closed;
}

errors::Result<std::vector<FileInfo>> ReadDir(const LPath& p) { return fs::ReadDir(p.ToFilesystemPath()); }

errors::Result<FileInfo> Stat(const LPath& p) { return fs::Stat(p.ToFilesystemPath()); }

errors::Status Remove(const LPath& p) { return fs::Remove(p.ToFilesystemPath()); }

errors::Status MkdirAll(const LPath& p) { return fs::MkdirAll(p.ToFilesystemPath()); }

errors::Status RemoveAll(const LPath& p) { return fs::RemoveAll(p.ToFilesystemPath()); }

errors::Status Chtimes(const LPath& p, platform::fs::Time accessed, platform::fs::Time modified) {
  return fs::Chtimes(p.ToFilesystemPath(), accessed, modified);
}

bool IsLinkEntry(const FileInfo& info) { return info.IsReparsePoint(); }

std::uint32_t Mode(const FileInfo& info) {
  // Tested first because a junction also has the directory attribute and would otherwise count as
  // a folder.
  if (info.IsReparsePoint()) return kModeSymlink | 0666;
  if ((info.attributes & fs::kAttributeDirectory) != 0) return kModeDir | 0777;
  return (info.attributes & fs::kAttributeReadOnly) != 0 ? 0444 : 0666;
}

errors::Status Chmod(File& file, std::uint32_t mode) {
  auto info = file.Stat();
  if (!info) return errors::Fail(info.error());
  std::uint32_t attributes = info->attributes & ~fs::kAttributeReadOnly;
  if ((mode & 0200) == 0) attributes |= fs::kAttributeReadOnly;
  // If read-only was the only attribute, clearing it leaves 0, which Windows takes as "leave
  // unchanged"; the normal attribute makes the change happen.
  return file.SetAttributes(attributes != 0 ? attributes : fs::kAttributeNormal);
}

}  // namespace files
