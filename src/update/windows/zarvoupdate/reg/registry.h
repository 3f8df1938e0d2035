// The updater's values below the brand's registry root, and the deletions of
// keys and values across the machine's users.
//
// The brand root <root> is whitelabels::CurrentConfig().RegistryServiceDiscoveryRoot()
// ("Software\<DataFolderName>"); the same relative path is used below HKLM,
// HKCU and HKEY_USERS\<SID>. Key arguments named `key` are relative to
// <root> ("Services\Update"; see layout.h) unless said otherwise. Every key
// opened here is closed on every way out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/registry.h"

namespace reg {

// <root>\<key>.
[[nodiscard]] std::string AppRegistryKeyName(std::string_view key);

// ---- Readers: never fail ----
// The string value (plain or expandable, as stored) `name` of
// HKCU\<root>\<key>. Empty text for a missing key or value, another value
// type, an access failure, and any text of 2 bytes or fewer in UTF-8 (so a
// one- or two-letter value reads as empty). Logs nothing.
[[nodiscard]] std::string AppRegistryGet(std::string_view key, std::string_view name);
// The same under HKLM\<root>\<key>.
[[nodiscard]] std::string AppRegistryGetHKLM(std::string_view key, std::string_view name);

// ---- Writers: create the key and its missing parents, then set the value ----
// There is no writer for HKCU: a process writes its own user's values with
// its own SID.
// REG_SZ `name` = `text` under HKEY_USERS\<sid>\<root>\<key>. A SID not of
// the form S-1-<digits>(-<digits>)+ is refused with winsid's error before the
// registry is touched; otherwise the platform's error unchanged (not loaded
// hive or another user's hive for a standard process: access denied).
[[nodiscard]] errors::Status AppRegistrySetForSID(std::string_view sid, std::string_view key,
                                                  std::string_view name, std::string_view text);
// REG_SZ under HKLM\<root>\<key>; the platform's error unchanged (a process
// neither elevated nor SYSTEM: access denied).
[[nodiscard]] errors::Status AppRegistrySetHKLM(std::string_view key, std::string_view name,
                                                std::string_view text);
// REG_DWORD under HKLM\<root>\<key>; errors as AppRegistrySetHKLM.
[[nodiscard]] errors::Status AppRegistrySetHKLMDword(std::string_view key, std::string_view name,
                                                     std::uint32_t value);

// ---- Deletions ----
// Deletes <root_key>\<path> with every key and value below it, children
// first, each key by itself. Fails with "registry path is empty" when the
// path is nothing but backslashes, "registry path is too short \"<path>\""
// when fewer than two components remain after trimming backslashes (no
// top-level key is ever deleted), "failed to open registry key: <cause>",
// "failed to read subkeys: <cause>", "failed to delete subkey \"<child
// path>\": <cause>" (stops at the first child that fails; children deleted
// before it stay deleted) or "failed to delete registry key \"<path>\": <cause>".
[[nodiscard]] errors::Status RecursiveDeleteRegistryKey(platform::registry::Parent root_key,
                                                        std::string_view path);

// Deletes HKLM\<root> and HKEY_USERS\<sid>\<root> for every SID of the
// profile list (service accounts included). Fails only when the profile list
// cannot be read (then nothing is deleted); every other failure (a user whose
// hive is not loaded or who has no such key included) is logged and the work
// goes on.
[[nodiscard]] errors::Status RegistryDeleteApplicationRoots();

// Deletes the value `name` of HKEY_USERS\<sid>\<key> for every SID of the
// profile list (service accounts included); `key` is relative to the user's
// hive, not to <root>. A user without the key counts as done; any other
// failure (a missing value included) is logged per user. Fails only when the
// profile list cannot be read.
[[nodiscard]] errors::Status RegistryDeleteForAllUSers(std::string_view key, std::string_view name);

}  // namespace reg
