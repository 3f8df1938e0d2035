// Reading and writing the updater's values below the brand root.
#include <fmt/format.h>

#include "pkg/winsid/winsid.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "whitelabels/current.h"

namespace reg {
namespace {

namespace registry = platform::registry;

// Reads and writes the updater's registry values, with AppRegistryKeyName putting the brand's root
// in front of each key. Reads do not say why they failed: a missing key, a missing value and a
// text of at most two characters all give an empty string, so "C:" reads as empty while "C:\" is
// returned. Writes create the key when it is missing and hand errors back to the caller.
std::string ReadString(registry::Root hive, std::string_view key, std::string_view name) {
  auto opened = registry::Key::OpenKey(hive, AppRegistryKeyName(key), registry::KEY_READ);
  if (!opened) return {};
  auto text = opened->GetStringValue(name);
  if (!text || text->size() <= 2) return {};
  return *text;
}

errors::Result<registry::Key> CreateForWriting(registry::Root hive, std::string_view path) {
  ZARVO_ASSIGN_OR_RETURN(auto created, registry::Key::CreateKey(hive, path, registry::KEY_ALL_ACCESS));
  return std::move(created.first);
}

}  // namespace

std::string AppRegistryKeyName(std::string_view key) {
  return fmt::format("{}\\{}", whitelabels::CurrentConfig().RegistryServiceDiscoveryRoot(), key);
}

// HKCU is the hive of the user running the process, so the answer depends on the account.
std::string AppRegistryGet(std::string_view key, std::string_view name) {
  return ReadString(registry::HKCU, key, name);
}

std::string AppRegistryGetHKLM(std::string_view key, std::string_view name) {
  return ReadString(registry::HKLM, key, name);
}

errors::Status AppRegistrySetForSID(std::string_view sid, std::string_view key, std::string_view name,
                                    std::string_view text) {
  // The SID becomes the first element of the path below HKU, so it is checked before any key is
  // created.
  if (auto valid = winsid::Validate(sid); !valid) return valid;
  ZARVO_ASSIGN_OR_RETURN(auto opened,
                         CreateForWriting(registry::HKU, fmt::format("{}\\{}", sid, AppRegistryKeyName(key))));
  return opened.SetStringValue(name, text);
}

errors::Status AppRegistrySetHKLM(std::string_view key, std::string_view name, std::string_view text) {
  ZARVO_ASSIGN_OR_RETURN(auto opened, CreateForWriting(registry::HKLM, AppRegistryKeyName(key)));
  return opened.SetStringValue(name, text);
}

errors::Status AppRegistrySetHKLMDword(std::string_view key, std::string_view name, std::uint32_t value) {
  ZARVO_ASSIGN_OR_RETURN(auto opened, CreateForWriting(registry::HKLM, AppRegistryKeyName(key)));
  return opened.SetDWordValue(name, value);
}

}  // namespace reg
