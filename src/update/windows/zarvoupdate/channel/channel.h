// The release channel of a run: every run records the channel its build was
// made for under HKLM\<brand root>\Services\Update (CurrentChannel), makes
// sure a desired channel is recorded (DesiredChannel), and may switch to the
// desired channel or, on Windows before 10, to "legacyrelease".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/osversion.h"

namespace channel {

// The channel of Windows before 10.
inline constexpr std::string_view kLegacyChannel = "legacyrelease";

// Writes CurrentChannel = `channel` (a failure is logged), then
// AnnounceDesiredChannel when DesiredChannel reads as empty.
void AnnounceChannel(std::string_view channel);
// Writes DesiredChannel = `channel`; a failure is logged.
void AnnounceDesiredChannel(std::string_view channel);
// The channel to use instead of `channel`: a recorded DesiredChannel that
// differs from it, else "legacyrelease" on Windows before 10, else nullopt.
[[nodiscard]] std::optional<std::string> OverrideChannel(std::string_view channel);

// The running Windows' version (RtlGetVersion). Fails with "RtlGetVersion
// call failed" when the call reports a status other than success.
[[nodiscard]] errors::Result<platform::osversion::OSVERSIONINFOEX> getWindowsVersion();
// True when the major version is below 10. A version that cannot be read is
// logged ("error detecting windows version: <error>") and answers false.
[[nodiscard]] bool isOldWindows();

}  // namespace channel
