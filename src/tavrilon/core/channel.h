// Channel: a release channel of a brand, as the release server describes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tavrilon/core/version.h"

namespace tavrilon::core {

// The release server's record of a brand. `Name` is the key under which the
// brand's builds are published. (Not the brand configuration of the client.)
struct Whitelabel {
  std::int64_t id = 0;
  std::string name;

  bool operator==(const Whitelabel&) const = default;
};

// What a channel publishes; 0 when not set. Any other number read from the
// server is kept as it is.
enum class ChannelType : std::int64_t {
  WindowsApplicationChannel = 1,
  InstallerChannel = 2,
  BootstrapperChannel = 3,
  MacApplicationChannel = 4,
};

struct Channel {
  std::int64_t id = 0;
  core::Whitelabel whitelabel;
  std::string name;  // "release", "legacyrelease", ...
  ChannelType type{};
  // Server-side information, not used by the client.
  std::string latest_version;
  std::string pipe;
  core::Version version;

  // True when the Whitelabel record's Id > 0, Name is not empty and Type > 0.
  // Never fails.
  [[nodiscard]] bool Valid() const;
  // "<Whitelabel.Name>/<Name>/<s>". Never fails.
  [[nodiscard]] std::string Prefix(std::string_view s) const;

  bool operator==(const Channel&) const = default;
};

}  // namespace tavrilon::core
