#include "pkg/path/files/files.h"

#include "platform/win32_error.h"

namespace files {

namespace fs = platform::fs;

errors::Result<File> Open(const LPath& p) {
  auto file = fs::OpenFile(p.ToFilesystemPath(), fs::kRead);
  if (file) return file;
  const errors::Error& error = file.error();
  if (platform::IsPermission(error) || platform::IsNotExist(error)) return file;
  if (const auto code = error.Code()) return errors::Fail(platform::Win32Error(*code));
  return file;
}

errors::Result<File> OpenFile(const LPath& p, std::uint32_t flags, std::uint32_t perm) {
  return fs::OpenFile(p.ToFilesystemPath(), flags, perm);
}

errors::Result<File> Create(const LPath& p) {
  return fs::OpenFile(p.ToFilesystemPath(), fs::kReadWrite | fs::kCreate | fs::kTruncate, 0666);
}

errors::Result<std::string> ReadFile(const LPath& p) {
  ZARVO_ASSIGN_OR_RETURN(auto file, fs::OpenFile(p.ToFilesystemPath(), fs::kRead));
  std::string content;
  std::byte buffer[64 * 1024];
  for (;;) {
    ZARVO_ASSIGN_OR_RETURN(auto n, file.Read(buffer));
    if (n == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), n);
  }
  return content;
}

errors::Status WriteFile(const LPath& p, std::string_view data, std::uint32_t perm) {
  ZARVO_ASSIGN_OR_RETURN(auto file, fs::OpenFile(p.ToFilesystemPath(), fs::kWrite | fs::kCreate | fs::kTruncate, perm));
  auto written = file.Write(data);
  auto closed = file.Close();
  if (!written) return written;
  return closed;
}

errors::Result<std::vector<FileInfo>> ReadDir(const LPath& p) { return fs::ReadDir(p.ToFilesystemPath()); }

errors::Result<FileInfo> Stat(const LPath& p) { return fs::Stat(p.ToFilesystemPath()); }

errors::Status Remove(const LPath& p) { return fs::Remove(p.ToFilesystemPath()); }

errors::Status MkdirAll(const LPath& p, std::uint32_t perm) { return fs::MkdirAll(p.ToFilesystemPath(), perm); }

errors::Status RemoveAll(const LPath& p) { return fs::RemoveAll(p.ToFilesystemPath()); }

errors::Status Chtimes(const LPath& p, platform::fs::Time accessed, platform::fs::Time modified) {
  return fs::Chtimes(p.ToFilesystemPath(), accessed, modified);
}

bool IsLinkEntry(const FileInfo& info) {
  return info.IsReparsePoint() || (info.mode & fs::kModeSymlink) != 0;
}

}  // namespace files
