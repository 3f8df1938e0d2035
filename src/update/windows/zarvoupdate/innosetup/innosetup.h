// The older client's installation as its Inno Setup uninstall record below
// HKLM gives it.
#pragma once

#include <optional>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "platform/registry.h"

namespace whitelabels {
class Whitelabel;
}

namespace innosetup {

struct InnoSetupData {
  localpath::LPath uninstaller_path;    // "UninstallString"
  localpath::LPath executable_path;     // "DisplayIcon"
  localpath::LPath program_files_path;  // "Inno Setup: App Path"
};

// Reads HKLM\<OldAppRegistryRoot> (opened for reading, closed on every way
// out). No record and no error for a brand without an older client or a
// missing key. Fails with any other error of opening the key, or with the
// first error of GetPathFromKey for "Inno Setup: App Path", "UninstallString"
// and "DisplayIcon", read in this order.
[[nodiscard]] errors::Result<std::optional<InnoSetupData>> Get(const whitelabels::Whitelabel& brand);

// The string value `name` of `key` with every double quote removed, made an
// LPath by NewFromPublicString. Fails with the registry's error (a missing
// value, another type) or that of NewFromPublicString.
[[nodiscard]] errors::Result<localpath::LPath> GetPathFromKey(const platform::registry::Key& key,
                                                              std::string_view name);

}  // namespace innosetup
