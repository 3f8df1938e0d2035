// The per-user registry key that names a user's discovery folder.
#include <fmt/format.h>

#include "pkg/process/servicediscovery/servicediscovery.h"
#include "pkg/winsid/winsid.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "whitelabels/current.h"

namespace servicediscovery {

namespace reg = platform::registry;

namespace {

// Creates the key or opens an existing one, then stores the running program's path and the folder.
// DataDir is written last, so a failure before it leaves the earlier folder value in place.
errors::Status WriteKey(reg::Parent parent, const std::string& path, std::string_view folder) {
  ZARVO_ASSIGN_OR_RETURN(auto key, reg::Key::CreateKey(parent, path, reg::KEY_ALL_ACCESS));
  ZARVO_ASSIGN_OR_RETURN(auto exe, platform::process::GetModuleFileName());
  if (auto set = key.first.SetStringValue("zarvoupdate", exe); !set) return set;
  return key.first.SetStringValue("DataDir", folder);
}

}  // namespace

std::string KeyPath() {
  return whitelabels::CurrentConfig().RegistryServiceDiscoveryRoot() + "\\Services\\WhereAreYou";
}

// Opens the current user's key, reads DataDir and creates that folder. The wrapped errors name the
// step that failed, so a missing key and a missing value can be told apart.
errors::Result<Discovery> New() {
  const std::string path = KeyPath();
  auto key = reg::Key::OpenKey(reg::HKCU, path, reg::KEY_ALL_ACCESS);
  if (!key) return errors::Fail(key.error().Wrap(fmt::format("OpenKey {}", path)));
  auto datadir = key->GetStringValue("DataDir");
  if (!datadir) return errors::Fail(datadir.error().Wrap("GetStringValue"));
  if (auto made = platform::fs::MkdirAll(*datadir); !made) return errors::Fail(made.error().Wrap("MkdirAll"));
  return NewWithDatadir(*datadir);
}

errors::Status SetRegistryRoot(std::string_view folder) { return WriteKey(reg::HKCU, KeyPath(), folder); }

errors::Status SetForUser(std::string_view sid, std::string_view /*user_name*/, std::string_view folder) {
  // The SID becomes part of a registry path, so it is checked before the path is built. Otherwise
  // "S-1-5-18\Software" would lead to a different key.
  if (auto valid = winsid::Validate(sid); !valid) return valid;
  return WriteKey(reg::HKU, fmt::format("{}\\{}", sid, KeyPath()), folder);
}

}  // namespace servicediscovery
