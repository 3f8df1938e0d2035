// Steps of the process operations, open to the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "pkg/proc/proc.h"
#include "platform/process.h"

namespace proc::internal {

// The image path of an open process (Win32 form). Fails with the system's
// error, or "QueryFullProcessImageNameW failed" when it gives none.
[[nodiscard]] errors::Result<std::string> queryFullProcessImageName(const platform::process::Process& process);

// The image path of a listed process, else the bare executable name of its
// snapshot entry. Fails with "no exe name available for pid <pid>".
[[nodiscard]] errors::Result<std::string> GetProcessExePath(std::uint32_t pid,
                                                            const platform::process::ProcessEntry& entry);

// The termination loop of KillProcesses over a given listing.
[[nodiscard]] errors::Status KillMatching(const std::vector<EnumProcess>& listing,
                                          const std::vector<localpath::LPath>& paths);

}  // namespace proc::internal
