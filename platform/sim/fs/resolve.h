// A path given to a file operation, made full and mapped to its host file.
// Simulation backend only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace platform::sim {

struct Resolved {
  std::filesystem::path root;  // the machine root
  std::string full;            // GetFullPathName of the path
  std::filesystem::path host;  // the host file standing for it
};

// GetFullPathName, then the host file below the machine root. Failures read
// "<op> <path>: <reason>" with the path as the caller gave it.
[[nodiscard]] errors::Result<Resolved> Resolve(std::string_view op, std::string_view path);

}  // namespace platform::sim
