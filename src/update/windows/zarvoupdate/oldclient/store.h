// Writing into the users folder with protected access records, by handle,
// and trusting what is read back from it (package use).
#pragma once

#include <string_view>

#include "base/errors/errors.h"
#include "platform/folder.h"
#include "platform/security.h"

namespace oldclient::internal {

// Owner Administrators; read and write for Administrators, SYSTEM and, when
// given, the user `user_sid`; inherited by a folder's content.
[[nodiscard]] platform::security::SecurityDescriptor ProtectedRecord(std::string_view user_sid);

// Removes whatever stands at `name` in `folder` (a link itself, never what
// it leads to), creates the file anew there (CREATE_NEW) with `record` from
// the start (owner included), and only then writes `content`, all by handle.
// Fails with the first step's error; a file created before a failure is
// removed again.
[[nodiscard]] errors::Status CreateProtectedFile(const platform::fs::Folder& folder, std::string_view name,
                                                 const platform::security::SecurityDescriptor& record,
                                                 std::string_view content);

// Removes whatever stands at `name` in `folder` and creates the folder anew
// there (CREATE_NEW) with `record` as its own record from the start (owner
// included); gives it open. Fails with the first step's error.
[[nodiscard]] errors::Result<platform::fs::Folder> CreateProtectedFolder(
    const platform::fs::Folder& folder, std::string_view name, const platform::security::SecurityDescriptor& record);

}  // namespace oldclient::internal
