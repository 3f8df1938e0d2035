// The temporary folder of the calling process's account (GetTempPath).
#pragma once

#include <string>

#include "base/errors/errors.h"

namespace platform {

// GetTempPathW: the first of TMP and TEMP that holds a path of the machine
// (made full as GetFullPathName makes it), else the account's own folder:
// <profile>\AppData\Local\Temp, or C:\Windows\Temp for an account without a
// profile. Always ends with '\'. Variables the process took from the host
// (no Windows path) are passed over. Fails only when the identity cannot be
// read.
[[nodiscard]] errors::Result<std::string> GetTempPath();

// GetTempPath2W: as GetTempPath, except that a SYSTEM process gets
// C:\Windows\SystemTemp\ whatever its variables say.
[[nodiscard]] errors::Result<std::string> GetTempPath2();

}  // namespace platform
