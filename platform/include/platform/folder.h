// Working inside folders that other accounts can write, by handle.
//
// A Folder is an open folder handle (CreateFile with FILE_FLAG_BACKUP_SEMANTICS
// and FILE_FLAG_OPEN_REPARSE_POINT). Everything it does names one entry of
// that very folder, relative to the handle (NtCreateFile with a root handle),
// so a folder renamed, replaced or turned into a junction after it was opened
// changes nothing of what the handle reaches. Nothing here follows a link: a
// junction or a symbolic link is never entered and never opened through; each
// operation says what it does when it meets one. What was opened is judged on
// the handle (File::Stat, GetSecurityInfo), never on a listing or an earlier
// look-up.
//
// Names given to a Folder are single names: empty, ".", "..", a name holding
// '\' or '/' or a character Windows refuses: ERROR_INVALID_NAME; a name
// longer than 255 characters: ERROR_FILENAME_EXCED_RANGE, as the calls by
// path give. Names are found without regard to letter case, as Windows finds
// them.
//
// Every failure is an errors::Error carrying the Win32 code, with the text
// "<op> <path>: <system message>", the path being the folder's path as it was
// opened joined with the name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "platform/fs.h"
#include "platform/security.h"

namespace platform::fs {

// ERROR_REPARSE_POINT_ENCOUNTERED (STATUS_REPARSE_POINT_ENCOUNTERED): a
// junction or symbolic link stood where a file or folder was to be opened.
inline constexpr std::uint32_t kErrorReparsePointEncountered = 4395;

class Folder {
 public:
  Folder() noexcept;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Opens the folder at the full path `path`, walking from the drive (or
  // share) root one name at a time without following a link: a junction or
  // link at any level is ERROR_REPARSE_POINT_ENCOUNTERED; a missing level
  // ERROR_PATH_NOT_FOUND (the last one ERROR_FILE_NOT_FOUND); a file at any
  // level ERROR_DIRECTORY. Needs FILE_LIST_DIRECTORY | FILE_TRAVERSE on the
  // folder (ERROR_ACCESS_DENIED).
  [[nodiscard]] static Result<Folder> Open(std::string_view path);

  [[nodiscard]] bool IsOpen() const { return impl_ != nullptr; }
  // The path this folder was opened by (Open's path, or the parent's path
  // joined with the name).
  [[nodiscard]] const std::string& Name() const { return name_; }
  // The folder itself, as File::Stat describes an open file.
  [[nodiscard]] Result<FileInfo> Stat() const;

  // The entries (not "." and ".."), sorted by name, described as Lstat
  // describes them (a link: IsReparsePoint). Fails as ReadDir.
  [[nodiscard]] Result<std::vector<FileInfo>> List() const;
  // The entry `name` itself, as Lstat describes it (a link is not followed).
  // Missing: ERROR_FILE_NOT_FOUND. Information only: decide on what an open
  // handle shows, not on this.
  [[nodiscard]] Result<FileInfo> StatEntry(std::string_view name) const;

  // Opens the folder `name` of this folder. A junction or link:
  // ERROR_REPARSE_POINT_ENCOUNTERED; a file: ERROR_DIRECTORY; missing:
  // ERROR_FILE_NOT_FOUND; no FILE_LIST_DIRECTORY: ERROR_ACCESS_DENIED.
  [[nodiscard]] Result<Folder> OpenFolder(std::string_view name) const;
  // Creates the folder `name` (CREATE_NEW) and opens it. Its descriptor is
  // `security` when given (as security::CreateDirectory), else what this
  // folder passes on, owned by the caller's default owner. Anything of that
  // name, a link included: ERROR_ALREADY_EXISTS and nothing changes. Needs
  // FILE_ADD_SUBDIRECTORY here (ERROR_ACCESS_DENIED).
  [[nodiscard]] Result<Folder> CreateFolder(std::string_view name,
                                            const security::SecurityDescriptor* security = nullptr) const;

  // Opens or creates the file `name` as fs::OpenFile does with `flags` and
  // `attributes`, never through a link: a junction or link of that name is
  // ERROR_REPARSE_POINT_ENCOUNTERED without kExclusive, ERROR_FILE_EXISTS
  // with it (kCreate | kExclusive is CREATE_NEW: it makes a new file or
  // fails, whatever stands there). Only a plain file is opened: a folder or
  // anything else is ERROR_ACCESS_DENIED. A file it creates is owned by the
  // caller's default owner and takes what this folder passes on, or
  // `security` when given.
  [[nodiscard]] Result<File> OpenFile(std::string_view name, std::uint32_t flags,
                                      std::uint32_t attributes = kAttributeNormal,
                                      const security::SecurityDescriptor* security = nullptr) const;
  // Opens the plain file `name` for READ_CONTROL alone (FILE_SHARE_READ |
  // FILE_SHARE_WRITE | FILE_SHARE_DELETE), never through a link, to judge it:
  // the handle serves File::Stat and GetSecurityInfo; reading, writing and
  // changing it fail with ERROR_ACCESS_DENIED. As on Windows, an open for
  // READ_CONTROL alone meets no sharing: a file another handle holds
  // without sharing is opened too, and this handle keeps nobody out. A
  // junction or link: ERROR_REPARSE_POINT_ENCOUNTERED; a folder or anything
  // else: ERROR_ACCESS_DENIED; missing: ERROR_FILE_NOT_FOUND; no
  // READ_CONTROL on the file (its owner always has it): ERROR_ACCESS_DENIED.
  [[nodiscard]] Result<File> OpenForSecurity(std::string_view name) const;
  // Opens the plain file `name` for reading without sharing (share mode 0),
  // never through a link, as fs::HoldExclusive does by path: while the File
  // lives, other opens of its data, renames and deletes of it fail with
  // ERROR_SHARING_VIOLATION (an open for READ_CONTROL alone still passes).
  // Open elsewhere (but for READ_CONTROL alone): ERROR_SHARING_VIOLATION and
  // nothing is held; else it fails as OpenFile(name, kRead) does. Nothing is
  // created.
  [[nodiscard]] Result<File> HoldFile(std::string_view name) const;

  // Deletes the entry `name` itself: a file (read-only or not), an empty
  // folder, or a junction or link as a link (nothing behind it is touched).
  // A folder with entries: ERROR_DIR_NOT_EMPTY; a file open without
  // kShareDelete: ERROR_SHARING_VIOLATION; missing: ERROR_FILE_NOT_FOUND. Needs DELETE on
  // the entry or FILE_DELETE_CHILD here (ERROR_ACCESS_DENIED).
  [[nodiscard]] Status Remove(std::string_view name) const;
  // Deletes the entry `name` and, for a folder, everything below it, walking
  // by handle: a junction or link anywhere is removed as a link, never
  // entered. Missing: success. Stops at the first failure (what was deleted
  // stays deleted).
  [[nodiscard]] Status RemoveTree(std::string_view name) const;

  // Renames the entry `name` of this folder to `new_name` in the folder
  // `to` (this one or another of the same volume), the entry itself (a link
  // is moved as a link). Without `replace` an existing target of any kind is
  // ERROR_ALREADY_EXISTS; with it, only a plain file is replaced (a folder or
  // link there: ERROR_ACCESS_DENIED). Missing source: ERROR_FILE_NOT_FOUND; the
  // entry or the file it replaces open without kShareDelete:
  // ERROR_SHARING_VIOLATION; another volume: ERROR_NOT_SAME_DEVICE.
  // Needs DELETE on the entry (or FILE_DELETE_CHILD here) and FILE_ADD_FILE
  // or FILE_ADD_SUBDIRECTORY on `to`.
  [[nodiscard]] Status Rename(std::string_view name, const Folder& to, std::string_view new_name,
                              bool replace = false) const;

  // Gives the folder `name` of this folder the owner and record of
  // `security` (owner first, then the record, protected), through a handle
  // opened for WRITE_OWNER | WRITE_DAC alone, never through a link: what a
  // process holding the take-ownership privilege (SYSTEM, an elevated
  // administrator) does with a folder whose record keeps it out. A junction
  // or link: ERROR_REPARSE_POINT_ENCOUNTERED; a file: ERROR_DIRECTORY;
  // missing: ERROR_FILE_NOT_FOUND; neither the privilege nor WRITE_OWNER, or
  // an owner the caller may not assign: ERROR_ACCESS_DENIED (and nothing
  // changes). A failure after the owner was set leaves the new owner.
  [[nodiscard]] Status TakeOwnership(std::string_view name, const security::SecurityDescriptor& security) const;

  // GetSecurityInfo / SetSecurityInfo on this folder's handle, with the
  // meaning of security::GetNamedSecurityInfo and SetNamedSecurityInfo.
  [[nodiscard]] Result<security::SecurityDescriptor> GetSecurity() const;
  [[nodiscard]] Status SetSecurity(std::uint32_t what, const security::SecurityDescriptor& security) const;

  // Backend use only: the backend's state of the open folder.
  struct Impl;
  Folder(std::unique_ptr<Impl> impl, std::string name);
  [[nodiscard]] const Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
  std::string name_;
};

// GetSecurityInfo / SetSecurityInfo on an open file's handle, with the
// meaning of security::GetNamedSecurityInfo and SetNamedSecurityInfo. A
// closed File: ERROR_INVALID_HANDLE.
[[nodiscard]] Result<security::SecurityDescriptor> GetSecurityInfo(const File& file);
[[nodiscard]] Status SetSecurityInfo(const File& file, std::uint32_t what, const security::SecurityDescriptor& security);

// Walks the tree below `top` depth first, by handle: `visit` is called for
// each entry with the open folder that holds it, a folder before what is in
// it, entries of a folder in name order. A folder entry is descended into
// (through Folder::OpenFolder) only when `visit` returns true for it; a
// junction or link is reported (IsReparsePoint) and never entered. A failure
// of `visit` or of opening or listing a folder stops the walk with it.
using TreeVisitor = std::function<Result<bool>(const Folder& parent, const FileInfo& entry)>;
[[nodiscard]] Status WalkTree(const Folder& top, const TreeVisitor& visit);

}  // namespace platform::fs
