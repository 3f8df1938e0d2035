// The registry of the simulated machine: its creation, for the machine's
// own set-up and for tools and tests.
#pragma once

#include <filesystem>

#include "platform/registry.h"
#include "simcontrol/machine.h"

namespace platform::registry {

// For the simulated machine's creation: makes <root>/registry.db with the
// fixed keys, the profile list (ProfileImagePath in the key
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\<SID>) and a loaded hive
// HKU\<SID> for SYSTEM and every account of `info` that has a profile. Runs as
// the machine itself, without access checks; existing keys are kept. Fails
// when the store cannot be opened or written.
[[nodiscard]] Status InitMachine(const std::filesystem::path& root,
                                 const machine::MachineInfo& info);

}  // namespace platform::registry
