#include "tavrilon/core/channel.h"

#include <fmt/format.h>

namespace tavrilon::core {

bool Channel::Valid() const {
  return Whitelabel.Id > 0 && !Name.empty() && static_cast<std::int64_t>(Type) > 0;
}

std::string Channel::Prefix(std::string_view s) const {
  return fmt::format("{}/{}/{}", Whitelabel.Name, Name, s);
}

}  // namespace tavrilon::core
