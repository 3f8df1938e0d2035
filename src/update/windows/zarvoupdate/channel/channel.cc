#include "update/windows/zarvoupdate/channel/channel.h"

namespace channel {

void AnnounceChannel(std::string_view) {}
void AnnounceDesiredChannel(std::string_view) {}
std::optional<std::string> OverrideChannel(std::string_view) { return std::nullopt; }

}  // namespace channel
