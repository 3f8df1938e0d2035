/*
 * Parses JSON-lines records from host files; both lookups only build a path for the shared reader,
 * which rereads the whole file per call.
 */
#include "testing/records.h"

#include <fstream>
#include <string>

namespace testing_support {

std::vector<nlohmann::json> ReadJsonLines(const std::filesystem::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  // A blank or half-written line makes parse throw; a final line break adds no entry.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::vector<nlohmann::json> Calls(const ScratchMachine& machine, std::string_view windows_exe) {
  // The suffix follows the extension: app.exe gives app.exe.calls.jsonl.
  return ReadJsonLines(machine.Host(windows_exe).string() + ".calls.jsonl");
}

std::vector<nlohmann::json> Launches(const ScratchMachine& machine) {
  return ReadJsonLines(machine.Root() / "state" / "launches.jsonl");
}

}  // namespace testing_support
