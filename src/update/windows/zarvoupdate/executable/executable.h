// Paths below the updater's install root (the folder of the running
// executable) and the writable Data folder:
//
//   <root>\<WindowsUpdaterName>                   UpdateExe
//   <root>\<ShortName>VSS.exe                     VSSExe
//   <root>\Data                                   EnsureWritableDataDir
//   <root>\Data\Current\<WindowsExecutableName>   CurrentExe
//   <root>\Data\Current\zarvod.exe                ZarvodExe
//   <root>\Data\Current\appicon.ico               AppIcon
#pragma once

#include <initializer_list>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"

namespace executable {

// The install root (pkgsystem::GetExecDirectory, looked up again on every
// call) joined with `components` by localpath::NewFromAbsolute. A root that is
// neither a drive nor a share path is the unrecoverable error (errors::Panic)
// "path <root> has invalid root".
[[nodiscard]] localpath::LPath GetRootpath(std::initializer_list<std::string_view> components = {});
// GetRootpath("Data", components...); fails as GetRootpath.
[[nodiscard]] localpath::LPath GetDataLocalPath(std::initializer_list<std::string_view> components = {});
// GetDataLocalPath("Current", components...); fails as GetRootpath.
[[nodiscard]] localpath::LPath GetCurrentLocalPath(std::initializer_list<std::string_view> components = {});

// The fixed executable paths, made once on the first call of any of them from
// the process-wide brand (whitelabels::CurrentConfig) and the install root of
// that moment, and never changed afterwards. Fail as GetRootpath and as
// CurrentConfig do (both unrecoverable).
[[nodiscard]] const localpath::LPath& UpdateExe();
[[nodiscard]] const localpath::LPath& VSSExe();
[[nodiscard]] const localpath::LPath& CurrentExe();
[[nodiscard]] const localpath::LPath& ZarvodExe();
[[nodiscard]] const localpath::LPath& AppIcon();

// Creates <root>\Data with its parents (mode 0777) and gives it the access list
// of users::SetPermissionsForAllUsers (full control for Administrators and
// Users, inherited by everything below), so that updater runs of standard
// users can download builds into it. Returns the first error of the two steps
// (the folder may then exist without the list); a folder that already has the
// list is left as it is.
[[nodiscard]] errors::Status EnsureWritableDataDir();
// The same for the Data folder `data`.
[[nodiscard]] errors::Status EnsureWritableDataDir(const localpath::LPath& data);

}  // namespace executable
