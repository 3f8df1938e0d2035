// What the simulated machine and the stand-in programs record, read back for
// tests: the machine's launch journal and the "<image>.calls.jsonl" file a
// stand-in appends one JSON line to per run.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/scratch_machine.h"

namespace testing_support {

// Every line of a JSON-lines file; a missing file gives none. A line that is
// not JSON fails the test that reads it (the exception reaches GoogleTest).
[[nodiscard]] std::vector<nlohmann::json> ReadJsonLines(const std::filesystem::path& file);

// The calls the stand-in installed at `windows_exe` recorded.
[[nodiscard]] std::vector<nlohmann::json> Calls(const ScratchMachine& machine, std::string_view windows_exe);

// The machine's launch journal: one entry per process the layer started.
[[nodiscard]] std::vector<nlohmann::json> Launches(const ScratchMachine& machine);

}  // namespace testing_support
