// File-system operations, shaped like the Win32 calls the programs make.
//
// Every path is a Windows path as UTF-8 text: "\\?\C:\x", "C:\x", "C:/x" or a
// share path "\\server\share\x". Relative paths are resolved with the full-path
// rule (GetFullPathName) against the process's current folder. A path outside
// every drive of the machine is an error (ERROR_PATH_NOT_FOUND), never the
// host's own file system. Names of existing entries are found without regard
// to letter case, as Windows finds them.
//
// Every failure is an errors::Error carrying the Win32 code, with the text
// "<op> <path>: <system message>" (see win32_error.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace platform::fs {

using errors::Result;
using errors::Status;
using Time = std::chrono::system_clock::time_point;

// FILE_ATTRIBUTE_* bits.
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeNormal = 0x80;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

// Reparse tags.
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;  // junction
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;

struct FileInfo {
  std::string name;          // the entry's name as stored (its letter case)
  std::uint64_t size = 0;    // 0 for folders
  std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_* bits
  Time modified{};
  Time accessed{};

  // A folder itself: a junction or a link to a folder is not one.
  [[nodiscard]] bool IsDir() const {
    return (attributes & kAttributeDirectory) != 0 && !IsReparsePoint();
  }
  [[nodiscard]] bool IsReparsePoint() const { return (attributes & kAttributeReparsePoint) != 0; }
};

// Open flags; combine with |.
enum OpenFlag : std::uint32_t {
  kRead = 0x1,
  kWrite = 0x2,
  kReadWrite = kRead | kWrite,
  kCreate = 0x4,     // create when missing
  kTruncate = 0x8,   // truncate an existing file
  kExclusive = 0x10, // with kCreate: fail with ERROR_FILE_EXISTS when present
  kAppend = 0x20,    // every write goes to the end
};

// SetFilePointerEx's move methods (FILE_BEGIN, FILE_CURRENT, FILE_END).
enum class MoveMethod : std::uint32_t {
  Begin = 0,
  Current = 1,
  End = 2,
};

// FILE_SHARE_* bits of an open's share mode: what other handles may do with
// the file while the open handle lives. An open meets Windows' rule, in this
// process and across the machine's processes: it fails with
// ERROR_SHARING_VIOLATION when another open handle's share mode lacks an
// access it asks for (reading: kShareRead; writing, appending or truncating:
// kShareWrite), or when its own share mode lacks an access another open
// handle has. A delete, a rename of the file and a rename that replaces it
// ask for kShareDelete. An open for READ_CONTROL alone
// (Folder::OpenForSecurity) meets no sharing and imposes none.
enum ShareFlag : std::uint32_t {
  kShareNone = 0,
  kShareRead = 0x1,
  kShareWrite = 0x2,
  kShareDelete = 0x4,
  kShareAll = kShareRead | kShareWrite | kShareDelete,
};

// An open file; closed when destroyed. OpenFile and Folder::OpenFile share
// read, write and delete access with others (kShareAll), as Go opens files;
// OpenFileShared takes a share mode; HoldExclusive and Folder::HoldFile share
// nothing.
class File {
 public:
  File() noexcept;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to buffer.size() bytes; 0 at the end of the file.
  [[nodiscard]] Result<std::size_t> Read(std::span<std::byte> buffer);
  // Writes all of data or fails.
  [[nodiscard]] Status Write(std::span<const std::byte> data);
  [[nodiscard]] Status Write(std::string_view data);
  // WriteFile: one write, returning how many bytes of data it wrote, which
  // is fewer than data.size() when the volume fills up or the file reaches
  // its size limit part-way. Fails only when nothing could be written.
  [[nodiscard]] Result<std::size_t> WriteSome(std::span<const std::byte> data);
  // SetFilePointerEx: moves the file position by `distance` from where
  // `method` says; returns the new position. A position before the start:
  // ERROR_NEGATIVE_SEEK (131); a method outside MoveMethod:
  // ERROR_INVALID_PARAMETER.
  [[nodiscard]] Result<std::int64_t> Seek(std::int64_t distance, MoveMethod method);
  // Flushes the content to disk (FlushFileBuffers).
  [[nodiscard]] Status Sync();
  // Sets the length of the file.
  [[nodiscard]] Status Truncate(std::int64_t size);
  [[nodiscard]] Result<FileInfo> Stat() const;
  // SetFileInformationByHandle(FileBasicInfo) with the attributes alone:
  // the file becomes read-only when `attributes` holds kAttributeReadOnly
  // and writable otherwise. The other bits are accepted and not kept; a
  // folder keeps no attributes here (success, nothing changes).
  [[nodiscard]] Status SetAttributes(std::uint32_t attributes);
  // SetFileTime: sets the access and modification times of the open file
  // (needs FILE_WRITE_ATTRIBUTES: a handle opened for reading alone fails
  // with ERROR_ACCESS_DENIED, as does a file of a shadow copy).
  [[nodiscard]] Status SetTimes(Time accessed, Time modified);
  // Closes the handle; a second Close fails with ERROR_INVALID_HANDLE.
  [[nodiscard]] Status Close();
  [[nodiscard]] bool IsOpen() const { return impl_ != nullptr; }
  // The path this file was opened with.
  [[nodiscard]] const std::string& Name() const { return name_; }

  // Backend use only: the backend's own state of an open handle.
  struct Impl;
  File(std::unique_ptr<Impl> impl, std::string name);
  [[nodiscard]] const Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
  std::string name_;
};

// Opens or creates a file. A file it creates gets `attributes`
// (FILE_ATTRIBUTE_* bits; kAttributeReadOnly makes it read-only, the others
// are accepted and not kept). Missing file without kCreate:
// ERROR_FILE_NOT_FOUND; missing parent: ERROR_PATH_NOT_FOUND; a folder opened
// for writing or a read-only file opened for writing: ERROR_ACCESS_DENIED;
// refused by another handle's share mode (ShareFlag): ERROR_SHARING_VIOLATION.
[[nodiscard]] Result<File> OpenFile(std::string_view path, std::uint32_t flags,
                                    std::uint32_t attributes = kAttributeNormal);

// CreateFile with the share mode `share` (ShareFlag bits): opens or creates
// as OpenFile does. While the File lives, other opens asking for an access
// `share` lacks, and deletes and renames of the file (or over it) when it
// lacks kShareDelete, fail with ERROR_SHARING_VIOLATION; reading the file's
// information is never refused. Fails so itself (and holds nothing) when
// another open handle's share mode refuses its access, or `share` refuses an
// access another handle has; else as OpenFile. A file of a shadow copy is
// opened without any sharing rule, as OpenFile opens it.
[[nodiscard]] Result<File> OpenFileShared(std::string_view path, std::uint32_t flags, std::uint32_t share);

// Holds a file open for reading without sharing (kShareNone), as a program
// that locks it would: while the returned File lives, other opens, renames
// and deletes of it fail with ERROR_SHARING_VIOLATION. Fails with
// ERROR_SHARING_VIOLATION when the file is already open elsewhere (for
// anything but READ_CONTROL alone) or another handle refuses reading.
[[nodiscard]] Result<File> HoldExclusive(std::string_view path);

// Information on a path, following a final link (Stat) or not (Lstat).
[[nodiscard]] Result<FileInfo> Stat(std::string_view path);
[[nodiscard]] Result<FileInfo> Lstat(std::string_view path);

// The entries of a folder (not "." and ".."), sorted by name, described as
// Lstat describes them.
[[nodiscard]] Result<std::vector<FileInfo>> ReadDir(std::string_view path);

// Creates one folder (ERROR_ALREADY_EXISTS when present, ERROR_PATH_NOT_FOUND
// when the parent is missing).
[[nodiscard]] Status Mkdir(std::string_view path);
// Creates a folder with its missing parents; an existing folder is success, an
// existing file is ERROR_ALREADY_EXISTS.
[[nodiscard]] Status MkdirAll(std::string_view path);
// Deletes a file (read-only or not), an empty folder or a link itself.
// A non-empty folder: ERROR_DIR_NOT_EMPTY; a file open without kShareDelete:
// ERROR_SHARING_VIOLATION.
[[nodiscard]] Status Remove(std::string_view path);
// Deletes a file or a tree. A link (junction or symbolic link) is removed
// itself; nothing behind it is touched. A missing path is success.
[[nodiscard]] Status RemoveAll(std::string_view path);
// Renames (MoveFileEx with MOVEFILE_REPLACE_EXISTING): replaces an existing
// file at `to`; a file open without kShareDelete at either end:
// ERROR_SHARING_VIOLATION.
[[nodiscard]] Status Rename(std::string_view from, std::string_view to);
// FlushFileBuffers on the folder (opened with FILE_FLAG_BACKUP_SEMANTICS for
// writing): the entries created, renamed or deleted in it reach the disk. A
// missing folder: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND; a file or a
// link: ERROR_DIRECTORY.
[[nodiscard]] Status FlushFolder(std::string_view path);
// SetFileAttributes: sets or clears the read-only attribute of the file a
// path leads to, as File::SetAttributes does.
[[nodiscard]] Status SetFileAttributes(std::string_view path, std::uint32_t attributes);
// Sets the access and modification times.
[[nodiscard]] Status Chtimes(std::string_view path, Time accessed, Time modified);

// GetFileAttributesEx: the FILE_ATTRIBUTE_* bits of a path (links not followed).
[[nodiscard]] Result<std::uint32_t> GetFileAttributes(std::string_view path);

// FSCTL_GET_REPARSE_POINT on a path opened with FILE_FLAG_OPEN_REPARSE_POINT:
// the REPARSE_DATA_BUFFER bytes (tag, lengths, substitute and print names in
// UTF-16LE). Not a reparse point: ERROR_NOT_A_REPARSE_POINT.
[[nodiscard]] Result<std::vector<std::byte>> GetReparsePoint(std::string_view path);

// GetFinalPathNameByHandle (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS): where the
// open file really is, every junction and symbolic link on its way resolved
// and names in their stored letter case: "\\?\C:\x", "\\?\UNC\server\share\x",
// or below a shadow copy's device path. A closed File: ERROR_INVALID_HANDLE;
// a file outside every drive, share and snapshot: ERROR_PATH_NOT_FOUND.
[[nodiscard]] Result<std::string> GetFinalPathNameByHandle(const File& file);

// SetFileInformationByHandle(FileRenameInfo) with a bare name and
// ReplaceIfExists: renames the open file within the folder it is in now,
// whatever path it was opened by and whatever that path leads to now, over an
// existing file of that name (File::Name() keeps the path it was opened by).
// A name that is empty, ".", "..", holds a separator or a character Windows
// refuses: ERROR_INVALID_NAME; a folder, a junction or a read-only file of
// that name: ERROR_ACCESS_DENIED, as for a file deleted while open; the file
// itself open through another handle without kShareDelete, or a file of that
// name open without it: ERROR_SHARING_VIOLATION; a closed File:
// ERROR_INVALID_HANDLE.
[[nodiscard]] Status RenameByHandle(const File& file, std::string_view new_name);

// Makes `link` a junction (mount-point reparse point) to the folder `target`.
[[nodiscard]] Status CreateJunction(std::string_view link, std::string_view target);
// Makes `link` a symbolic link to `target` (a file or folder).
[[nodiscard]] Status CreateSymbolicLink(std::string_view link, std::string_view target);

// MoveFileEx(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT): records that the path is
// deleted at the next boot, in the order of the calls. Needs an elevated or
// SYSTEM process (ERROR_ACCESS_DENIED otherwise).
[[nodiscard]] Status MoveFileDelayUntilReboot(std::string_view path);

struct DiskSpace {
  std::uint64_t free_bytes_available = 0;  // to the caller
  std::uint64_t total_bytes = 0;
  std::uint64_t total_free_bytes = 0;
};
// GetDiskFreeSpaceEx of the volume that holds the path.
[[nodiscard]] Result<DiskSpace> GetDiskFreeSpace(std::string_view path);

// GetDriveType results.
inline constexpr std::uint32_t kDriveNoRootDir = 1;
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kDriveRemote = 4;
// GetDriveType of the volume whose root is `root` ("C:\", "C:" or
// "\\server\share\"): kDriveFixed for a local fixed disk (every drive of the
// simulated machine), kDriveRemote for a share, kDriveNoRootDir for a text
// that is no root of a volume of the machine. Never fails.
[[nodiscard]] std::uint32_t GetDriveType(std::string_view root);

// GetFullPathName: the path made absolute against the current folder, with
// repeated separators collapsed, "." and ".." resolved and '/' turned into '\'.
// "\\?\" paths are returned unchanged. An empty path means the current folder.
[[nodiscard]] Result<std::string> GetFullPathName(std::string_view path);

// The process's current folder in Windows form ("C:\Users\alice").
[[nodiscard]] Result<std::string> GetCurrentDirectory();

}  // namespace platform::fs
