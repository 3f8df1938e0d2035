// Version: the four-part version of a build or of the updater ("26.8.6.175710").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace tavrilon::core {

struct Version {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t hotfix = 0;
  std::int64_t build = 0;

  // True when this version is strictly newer than `other`: the first of Major,
  // Minor, Hotfix, Build that differs decides. Never fails.
  [[nodiscard]] bool NewerThan(const Version& other) const;
  // True when all four parts are 0. Never fails.
  [[nodiscard]] bool IsNull() const;
  // "%d.%d.%d.%d" of the four parts. Never fails.
  [[nodiscard]] std::string String() const;

  bool operator==(const Version&) const = default;
};

// The error of a text that is not a version: "Format not d.d.d.d".
[[nodiscard]] const errors::Error& ErrVersionFormat();

// Parses "a.b.c.d": exactly four '.'-separated parts, each a signed decimal
// that fits 32 bits (optional '+' or '-', digits only, leading zeros allowed).
// Fails with ErrVersionFormat() for any other text.
[[nodiscard]] errors::Result<Version> ParseVersion(std::string_view text);

}  // namespace tavrilon::core
