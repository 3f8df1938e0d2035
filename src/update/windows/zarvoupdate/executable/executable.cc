/*
 * Builds the updater's paths from the folder of the running executable and makes the Data folder
 * writable. The path helpers nest, each adding one folder to the one before, so the root is looked
 * up in a single place. The five fixed paths are built together on first use and then shared by
 * reference.
 */
#include "update/windows/zarvoupdate/executable/executable.h"

#include <string>

#include "pkg/path/files/files.h"
#include "pkg/system/system.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"
#include "whitelabels/current.h"

namespace executable {
namespace {

struct Executables {
  localpath::LPath update, vss, current, zarvod, appicon;
};

const Executables& executables() {
  // A local static is initialised once, even with several threads calling, so the returned
  // references stay valid and unchanged.
  static const Executables kPaths = [] {
    const whitelabels::Whitelabel& brand = whitelabels::CurrentConfig();
    // The values are matched to the fields by position; a new path must take the same place in
    // both lists.
    return Executables{
        GetRootpath({brand.WindowsUpdaterName()}),
        GetRootpath({brand.ShortName() + "VSS.exe"}),
        GetCurrentLocalPath({brand.WindowsExecutableName()}),
        GetCurrentLocalPath({"zarvod.exe"}),
        GetCurrentLocalPath({"appicon.ico"}),
    };
  }();
  return kPaths;
}

}  // namespace

localpath::LPath GetRootpath(std::initializer_list<std::string_view> components) {
  return localpath::NewFromAbsolute(pkgsystem::GetExecDirectory(), components);
}

localpath::LPath GetDataLocalPath(std::initializer_list<std::string_view> components) {
  return GetRootpath({"Data"}).Join(components);
}

localpath::LPath GetCurrentLocalPath(std::initializer_list<std::string_view> components) {
  return GetDataLocalPath({"Current"}).Join(components);
}

const localpath::LPath& UpdateExe() { return executables().update; }
const localpath::LPath& VSSExe() { return executables().vss; }
const localpath::LPath& CurrentExe() { return executables().current; }
const localpath::LPath& ZarvodExe() { return executables().zarvod; }
const localpath::LPath& AppIcon() { return executables().appicon; }

errors::Status EnsureWritableDataDir() { return EnsureWritableDataDir(GetDataLocalPath()); }

errors::Status EnsureWritableDataDir(const localpath::LPath& data) {
  // The access list needs an existing folder, so a failed creation returns before it is tried.
  if (auto made = files::MkdirAll(data); !made) return made;
  return users::SetPermissionsForAllUsers(data.ToFilesystemPath());
}

}  // namespace executable
