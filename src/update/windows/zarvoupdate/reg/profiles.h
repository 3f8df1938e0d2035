// The machine's user profiles as this package reads them (package use).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace reg::internal {

// The SIDs of the profile list (the subkey names of HKLM\<kProfileListKey>)
// in the registry's order; without "S-1-5-18", "S-1-5-19" and "S-1-5-20"
// unless `include_service_accounts`. A name that is not a plain SID
// (winsid: "S-1-5-21-...-1001.bak", anything with a separator) is logged
// "Could not convert SID <name> to SID: <error>" and left out, so every SID
// given back is safe in a registry or file path. Fails with the error of
// opening the list or reading its subkey names.
[[nodiscard]] errors::Result<std::vector<std::string>> GetAllUserSids(bool include_service_accounts);

// The profile folder of `sid`: ProfileImagePath of its profile-list entry,
// with %NAME% references replaced by the process's environment variables
// (unknown ones kept). Fails with the registry's error ("failed to open
// registry key: ..." or "failed to get ProfileImagePath: ...") or with
// "profile folder \"<text>\" of <sid> is not an absolute path" when the
// text, expanded, starts with neither a drive ("C:\") nor a share ("\\").
[[nodiscard]] errors::Result<localpath::LPath> UserProfileFolder(std::string_view sid);

// `text` with every %NAME% whose variable is set replaced by its value.
[[nodiscard]] std::string ExpandEnvironmentReferences(std::string_view text);

}  // namespace reg::internal
