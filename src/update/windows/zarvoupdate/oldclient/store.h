// Writing into the users folder with protected access records, and trusting
// what is read back from it (package use).
#pragma once

#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/security.h"

namespace oldclient::internal {

// Owner Administrators; read and write for Administrators, SYSTEM and, when
// given, the user `user_sid`; inherited by a folder's content.
[[nodiscard]] platform::security::SecurityDescriptor ProtectedRecord(std::string_view user_sid);

// Sets the owner and the access lists of `path` to `record`.
[[nodiscard]] errors::Status SetRecord(const localpath::LPath& path, const platform::security::SecurityDescriptor& record);

// Removes whatever stands at `path` (a link itself, never what it leads
// to), creates the file anew, gives it `record`, and only then writes
// `content`. Fails with the first step's error; a file created before a
// failure is removed again.
[[nodiscard]] errors::Status CreateProtectedFile(const localpath::LPath& path,
                                                 const platform::security::SecurityDescriptor& record,
                                                 std::string_view content);

// Removes whatever stands at `path` and creates the folder with `record` as
// its own record from the start. Fails with the first step's error.
[[nodiscard]] errors::Status CreateProtectedFolder(const localpath::LPath& path,
                                                   const platform::security::SecurityDescriptor& record);

// True when `path` is a plain file (no link, no folder) with its own record
// owned by Administrators or SYSTEM. Fails with the look-up errors (a
// missing file included).
[[nodiscard]] errors::Result<bool> IsTrustedFile(const localpath::LPath& path);

}  // namespace oldclient::internal
