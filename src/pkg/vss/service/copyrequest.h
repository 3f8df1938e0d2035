// The checks of a copy request that need no machine.
#pragma once

#include <cstdint>

#include "base/errors/errors.h"

namespace vssservice {

// Room that must stay free on the temporary folder's volume beyond the
// source's size: 200 MiB.
inline constexpr std::int64_t kHeadRoom = 209715200;

// Success when `free` bytes hold a file of `size` bytes with kHeadRoom to
// spare (strictly more than size + kHeadRoom). Fails with "could not detect
// freespace on drive hosting TEMP. aborting" when `free` is negative, else
// with "could not fit file of size <size> bytes in TEMP as there is only
// <free> bytes free".
[[nodiscard]] errors::Status CheckRoom(std::uint64_t size, std::int64_t free);

}  // namespace vssservice
