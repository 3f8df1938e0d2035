/*
 * Defines the shared generator, seeded from the wall clock.
 */
#include "pkg/strings/randomstring/randomstring.h"

#include <chrono>
#include <cstdint>

namespace randomstring {
namespace {

std::uint64_t NowNanoseconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

}  // namespace

// Static initialisers in other files may run before this one, so they must not draw from it.
std::mt19937_64 source{NowNanoseconds()};

}  // namespace randomstring
