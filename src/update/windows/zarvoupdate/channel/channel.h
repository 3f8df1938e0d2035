// The release channel of a run: every run records the channel its build was
// made for under HKLM\<brand root>\Services\Update (CurrentChannel), makes
// sure a desired channel is recorded (DesiredChannel), and may switch to the
// desired channel or, on Windows before 10, to "legacyrelease".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace channel {

// Writes CurrentChannel = `channel` (a failure is logged), then
// AnnounceDesiredChannel when DesiredChannel reads as empty.
void AnnounceChannel(std::string_view channel);
// Writes DesiredChannel = `channel`; a failure is logged.
void AnnounceDesiredChannel(std::string_view channel);
// The channel to use instead of `channel`: a recorded DesiredChannel that
// differs from it, else "legacyrelease" on Windows before 10, else nullopt.
[[nodiscard]] std::optional<std::string> OverrideChannel(std::string_view channel);

}  // namespace channel
