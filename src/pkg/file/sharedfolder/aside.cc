// Moving an entry out of the way under a name of its own.
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "pkg/file/sharedfolder/sharedfolder.h"
#include "platform/win32_error.h"

namespace sharedfolder {
namespace {

// The UTC time as 2006-01-02T15-04-05.000.
std::string Stamp(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

}  // namespace

errors::Result<std::string> MoveAside(const platform::fs::Folder& folder, std::string_view name) {
  auto t = std::chrono::system_clock::now();
  for (int i = 0;; ++i, t += std::chrono::milliseconds(1)) {
    std::string aside = fmt::format("{}.untrusted-{}", name, Stamp(t));
    auto moved = folder.Rename(name, folder, aside);
    if (moved) return aside;
    if (i >= 999 || moved.error().Code() != platform::kErrorAlreadyExists) return errors::Fail(moved.error());
  }
}

}  // namespace sharedfolder
