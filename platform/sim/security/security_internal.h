// Shared by the security sources of the simulated machine.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/security.h"
#include "simcontrol/machine.h"

namespace platform::security {

// The token an account would have on the machine described by `info`:
// unknown account ERROR_NONE_MAPPED.
[[nodiscard]] Result<TokenInformation> TokenFor(const machine::MachineInfo& info, std::string_view sid,
                                                bool elevated, std::uint32_t session);

}  // namespace platform::security
