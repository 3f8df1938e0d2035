/*
 * Formats the tree's relative paths by plain substitution, so a key or channel has to pass
 * CheckSegment beforehand.
 */
#include "release-fixture/tree.h"

#include <fmt/format.h>

namespace releasefixture {

std::string BuildListPath(std::string_view key, std::string_view channel) {
  return fmt::format("list/winbuilds/{}/{}", key, channel);
}

std::string BootstrapperListPath(std::string_view key, std::string_view channel) {
  return fmt::format("list/bootstrappers/{}/{}", key, channel);
}

std::string BlobPath(std::string_view sha256) { return fmt::format("download/data/{}", sha256); }

errors::Status CheckSegment(std::string_view what, std::string_view name) {
  bool ok = !name.empty() && name != "." && name != "..";
  for (char c : name) {
    // Without the cast, bytes of 0x80 and up would be negative where char is signed, and UTF-8
    // names would be refused as control characters.
    if (c == '/' || c == '\\' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x20) ok = false;
  }
  if (!ok) return errors::Failf("invalid {} \"{}\"", what, name);
  return {};
}

}  // namespace releasefixture
