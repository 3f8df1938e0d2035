/*
 * Keeps the build's channel and the desired one in two HKLM values and picks the channel a run
 * uses. Announcing fills an empty desire with the build's own channel, so a later override sees no
 * difference there. Failed writes are logged and the run goes on.
 */
#include "update/windows/zarvoupdate/channel/channel.h"

#include "pkg/logger/logger.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/registry.h"

namespace channel {

namespace layout = reg::layout;

void AnnounceChannel(std::string_view channel) {
  if (auto set = reg::AppRegistrySetHKLM(layout::kUpdateKey, layout::kCurrentChannelValue, channel); !set) {
    logger::Printf("error announcing current channel: {}", set.error());
  }
  if (reg::AppRegistryGetHKLM(layout::kUpdateKey, layout::kDesiredChannelValue).empty()) {
    AnnounceDesiredChannel(channel);
  }
}

void AnnounceDesiredChannel(std::string_view channel) {
  if (auto set = reg::AppRegistrySetHKLM(layout::kUpdateKey, layout::kDesiredChannelValue, channel); !set) {
    logger::Printf("error announcing desired channel: {}", set.error());
  }
}

std::optional<std::string> OverrideChannel(std::string_view channel) {
  std::string desired = reg::AppRegistryGetHKLM(layout::kUpdateKey, layout::kDesiredChannelValue);
  // An equal desire falls through: "release" on 8.1 still gives "legacyrelease".
  if (!desired.empty() && desired != channel) return desired;
  if (isOldWindows()) return std::string(kLegacyChannel);
  return std::nullopt;
}

}  // namespace channel
