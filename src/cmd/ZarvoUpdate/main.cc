// ZarvoUpdate: installs, updates, repairs, maintains and removes the client.
//
// The modes are not built yet: the program loads its brand and reports what
// it is.
#include <cstdio>

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "base/errors/errors.h"
#include "whitelabels/current.h"

int main() {
  try {
    const whitelabels::Whitelabel& brand = whitelabels::CurrentConfig();
    fmt::print("{} {} for {} ({}), channel {}\n", brand.WindowsUpdaterName(), buildinfo::kVersion,
               brand.AppName(), brand.Tag(), buildinfo::kChannel);
    return 0;
  } catch (const errors::Panic& panic) {
    fmt::print(stderr, "{}\n", panic.what());
    return 1;
  }
}
