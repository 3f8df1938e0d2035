// The descriptors Windows gives the folders of a new machine and of a new
// profile. Simulation backend only.
#pragma once

#include <filesystem>
#include <string>

#include "base/errors/errors.h"

namespace platform::sim {

// Sets the default descriptors of the drive root, Windows (its temporary
// folders and SYSTEM's profile), Program Files, ProgramData, Users and
// Users\Public on the machine at `root`, whose folders exist. Fails with the
// host error of a descriptor that cannot be stored.
[[nodiscard]] errors::Status SetDefaultDescriptors(const std::filesystem::path& root);

// A profile `C:\Users\<name>` private to its account `sid`, SYSTEM and
// Administrators, owned by the account. Fails as above.
[[nodiscard]] errors::Status SetProfileDescriptor(const std::filesystem::path& root, const std::string& profile,
                                                  const std::string& sid);

}  // namespace platform::sim
