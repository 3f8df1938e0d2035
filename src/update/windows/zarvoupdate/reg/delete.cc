// Deleting key trees and values, for one key or across every user profile.
#include <fmt/format.h>

#include "pkg/logger/logger.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/reg/profiles.h"
#include "pkg/strings/quote/quote.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "whitelabels/current.h"

namespace reg {
namespace {

namespace registry = platform::registry;

// Query and set values, create and enumerate subkeys, notify, read control.
constexpr std::uint32_t kDeleteAccess = 0x2001F;

std::string_view TrimBackslashes(std::string_view path) {
  auto first = path.find_first_not_of('\\');
  if (first == std::string_view::npos) return {};
  auto last = path.find_last_not_of('\\');
  return path.substr(first, last - first + 1);
}

}  // namespace

// Works depth first: each call lists the subkeys, calls itself for each of them and then deletes
// its own key, which has no children left by then. A leaf skips the loop and is deleted directly.
errors::Status RecursiveDeleteRegistryKey(registry::Parent root_key, std::string_view path) {
  auto trimmed = TrimBackslashes(path);
  if (trimmed.empty()) return errors::Fail(errors::Error("registry path is empty"));
  if (trimmed.find('\\') == std::string_view::npos) {
    return errors::Failf("registry path is too short {}", quote::Quote(path));
  }

  std::vector<std::string> subkeys;
  {
    auto key = registry::Key::OpenKey(root_key, path, kDeleteAccess);
    if (!key) return errors::Fail(key.error().Wrap("failed to open registry key"));
    auto names = key->ReadSubKeyNames();
    if (!names) return errors::Fail(names.error().Wrap("failed to read subkeys"));
    // All names are taken before the first deletion, since removing subkeys during an enumeration
    // would shift the ones still to come. The handle closes with the block, so it is not held
    // while the children and the key itself are deleted.
    subkeys = std::move(*names);
  }
  for (const auto& name : subkeys) {
    std::string child = fmt::format("{}\\{}", path, name);
    if (auto deleted = RecursiveDeleteRegistryKey(root_key, child); !deleted) {
      return errors::Fail(deleted.error().Wrap(fmt::format("failed to delete subkey {}", quote::Quote(child))));
    }
  }
  if (auto deleted = registry::DeleteKey(root_key, path); !deleted) {
    return errors::Fail(deleted.error().Wrap(fmt::format("failed to delete registry key {}", quote::Quote(path))));
  }
  return {};
}

errors::Status RegistryDeleteApplicationRoots() {
  // Read before the first deletion, so a failure here leaves the machine root and every user's
  // root in place.
  ZARVO_ASSIGN_OR_RETURN(auto sids, internal::GetAllUserSids(true));
  const std::string root = whitelabels::CurrentConfig().RegistryServiceDiscoveryRoot();

  // A failure is only logged, because the users' roots below do not depend on the machine's root.
  if (auto deleted = RecursiveDeleteRegistryKey(registry::HKLM, root); !deleted) {
    logger::Printf("Oops, could not delete local machine root => {}", deleted.error());
  }
  for (const auto& sid : sids) {
    std::string path = fmt::format("{}\\{}", sid, root);
    if (auto deleted = RecursiveDeleteRegistryKey(registry::HKU, path); !deleted) {
      logger::Printf("Oops, could not delete app root {} => {}", path, deleted.error());
    }
  }
  return {};
}

errors::Status RegistryDeleteForAllUSers(std::string_view key, std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto sids, internal::GetAllUserSids(true));
  for (const auto& sid : sids) {
    auto opened = registry::Key::OpenKey(registry::HKU, fmt::format("{}\\{}", sid, key), registry::KEY_ALL_ACCESS);
    if (!opened && opened.error().Code() == platform::kErrorFileNotFound) continue;
    // Folds a failed open and a failed deletion into one status, so both reach the same log line
    // and the loop moves on to the next SID.
    errors::Status deleted = opened ? opened->DeleteValue(name) : errors::Fail(opened.error());
    if (!deleted) logger::Printf("Oops, could not clear key {} {} for sid {} => {}", key, name, sid, deleted.error());
  }
  return {};
}

}  // namespace reg
