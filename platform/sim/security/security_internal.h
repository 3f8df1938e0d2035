// Shared by the security sources of the simulated machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/security.h"
#include "simcontrol/machine.h"

namespace platform::security {

// The token an account would have on the machine described by `info`:
// unknown account ERROR_NONE_MAPPED.
[[nodiscard]] Result<TokenInformation> TokenFor(const machine::MachineInfo& info, std::string_view sid,
                                                bool elevated, std::uint32_t session);

// SetNamedSecurityInfo's work on an entry found: `host` reaches it (its
// links followed; a /proc/self/fd path for a handle), and its own part is
// read and written through `fd` when it is >= 0, else on `host`'s final
// target. Fails as SetNamedSecurityInfo, with "<context>: <system message>".
[[nodiscard]] Status SetEntrySecurity(const std::filesystem::path& root, const std::filesystem::path& host, int fd,
                                      bool in_snapshot, std::string_view context, std::uint32_t what,
                                      const SecurityDescriptor& security);

}  // namespace platform::security
