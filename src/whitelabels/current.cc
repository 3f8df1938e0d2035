/*
 * Builds the process's one Whitelabel from the build's brand ID in a static initialiser and hands
 * out references to it.
 */
#include "whitelabels/current.h"

#include "buildinfo/buildinfo.h"

namespace whitelabels {

const Whitelabel& CurrentConfig() {
  static const Whitelabel current = [] {
    errors::Result<WhitelabelConfig> config = LoadWhitelabelConfig(buildinfo::kBrandId);
    if (!config) errors::Panicf("Error loading config: {}", config.error());
    return Whitelabel(std::move(*config));
  }();
  return current;
}

}  // namespace whitelabels
