/*
 * Checks a channel's required fields and joins brand and channel names in front of a text.
 */
#include "tavrilon/core/channel.h"

#include <fmt/format.h>

namespace tavrilon::core {

bool Channel::Valid() const {
  // A type number above 4 passes, and so does an empty brand name.
  return whitelabel.id > 0 && !name.empty() && static_cast<std::int64_t>(type) > 0;
}

std::string Channel::Prefix(std::string_view s) const {
  return fmt::format("{}/{}/{}", whitelabel.name, name, s);
}

}  // namespace tavrilon::core
