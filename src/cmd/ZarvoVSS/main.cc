// ZarvoVSS: the shadow-copy service.
//
// The service is not built yet: the program loads its brand and reports what
// it is.
#include <cstdio>

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "pkg/errors/errors.h"
#include "whitelabels/current.h"

int main() {
  try {
    const whitelabels::Whitelabel& brand = whitelabels::currentConfig();
    fmt::print("{} {} for {} ({})\n", brand.WindowsVSSServiceName(), buildinfo::kVersion, brand.AppName(),
               brand.Tag());
    return 0;
  } catch (const errors::Panic& panic) {
    fmt::print(stderr, "{}\n", panic.what());
    return 1;
  }
}
