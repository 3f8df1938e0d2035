// Making a build of random files quickly (benchmarks publish hundreds of
// files and gigabytes of content).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/errors/errors.h"

namespace releasefixture {

struct GenerateOptions {
  std::int64_t count = 1;        // number of files
  std::int64_t total_bytes = 0;  // content of all files together, split evenly
  // Files are spread round-robin over the folder itself and folders-1
  // sub-folders "d1", "d2", ...; 1 puts every file in the folder itself.
  std::int64_t folders = 1;
  std::uint64_t seed = 1;  // the same seed gives the same files
};

// Writes options.count files "file-00000.bin", ... below `folder` (created
// when missing), together options.total_bytes of pseudo-random content (the
// first total % count files one byte longer than the rest); no two files share
// content unless they are empty. Returns their host paths in order. Fails with
// "generate: <reason>" on a count below 1, a negative size, folders below 1,
// or a file that cannot be written.
[[nodiscard]] errors::Result<std::vector<std::filesystem::path>> GenerateFiles(const std::filesystem::path& folder,
                                                                              const GenerateOptions& options);

// Reads a size such as "1048576", "64K", "200M" or "1G" (powers of 1024).
// Fails with "invalid size <text>".
[[nodiscard]] errors::Result<std::int64_t> ParseSize(std::string_view text);

}  // namespace releasefixture
