/*
 * Looks up where an older client was installed by opening its uninstall key and turning three of
 * its values into paths. A brand without such a client and a missing key both give an empty
 * result, while a key that lacks one of the values is an error.
 */
#include "update/windows/zarvoupdate/innosetup/innosetup.h"

#include <algorithm>
#include <string>

#include "platform/win32_error.h"
#include "whitelabels/whitelabel.h"

namespace innosetup {

namespace registry = platform::registry;

errors::Result<localpath::LPath> GetPathFromKey(const registry::Key& key, std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(std::string text, key.GetStringValue(name));
  std::erase(text, '"');
  return localpath::NewFromPublicString(text);
}

errors::Result<std::optional<InnoSetupData>> Get(const whitelabels::Whitelabel& brand) {
  auto old = brand.OldAppConfig();
  if (!old) return std::optional<InnoSetupData>();
  auto key = registry::Key::OpenKey(registry::HKLM, old->OldAppRegistryRoot(), registry::KEY_READ);
  if (!key) {
    if (key.error().Code() == platform::kErrorFileNotFound) return std::optional<InnoSetupData>();
    return errors::Fail(key.error());
  }
  InnoSetupData data;
  ZARVO_ASSIGN_OR_RETURN(data.program_files_path, GetPathFromKey(*key, "Inno Setup: App Path"));
  ZARVO_ASSIGN_OR_RETURN(data.uninstaller_path, GetPathFromKey(*key, "UninstallString"));
  ZARVO_ASSIGN_OR_RETURN(data.executable_path, GetPathFromKey(*key, "DisplayIcon"));
  return std::optional<InnoSetupData>(std::move(data));
}

}  // namespace innosetup
