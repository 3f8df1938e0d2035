// The registry of the simulated machine: its creation, for the machine's
// own set-up and for tools and tests.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/registry.h"
#include "simcontrol/machine.h"

namespace platform::registry {

// For the simulated machine's creation: makes <root>/registry.db with the
// fixed keys, the profile list (ProfileImagePath in the key
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\<SID>) and a loaded hive
// HKU\<SID> for SYSTEM and every account of `info` that has a profile. Runs as
// the machine itself, without access checks; existing keys are kept, and a
// hive that is unloaded stays so. Fails when the store cannot be opened or
// written.
[[nodiscard]] Status InitMachine(const std::filesystem::path& root,
                                 const machine::MachineInfo& info);

// A user's hive is in HKU\<SID> only while it is loaded: from the user's logon
// (or a process of the user opening HKCU) to the logoff. While unloaded,
// HKU\<SID>\... is ERROR_FILE_NOT_FOUND and HKU lists no such key; loading it
// again brings back its content. SYSTEM's (S-1-5-18) and the service
// accounts' (S-1-5-19, S-1-5-20) hives are always loaded.
[[nodiscard]] bool HiveAlwaysLoaded(std::string_view sid);
// Loads the hive of `sid` (an empty one when it has none). Fails when the
// store cannot be opened or written.
[[nodiscard]] Status LoadUserHive(const std::filesystem::path& root, std::string_view sid);
// Unloads the hive of `sid`; nothing to do when it is not loaded or always
// loaded. Fails when the store cannot be opened or written.
[[nodiscard]] Status UnloadUserHive(const std::filesystem::path& root, std::string_view sid);

}  // namespace platform::registry
