#include <ctime>

#include "assets/assets.h"

namespace assets {

LocalTime bindataFileInfo::ModTime() const {
  const std::time_t seconds = static_cast<std::time_t>(modTime.time_since_epoch().count());
  tzset();  // follow the TZ variable as it is now
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return LocalTime{modTime, std::chrono::seconds(0), "UTC"};
  return LocalTime{modTime, std::chrono::seconds(local.tm_gmtoff), local.tm_zone != nullptr ? local.tm_zone : ""};
}

}  // namespace assets
