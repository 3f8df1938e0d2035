// Running a test-helper program (tool_result.h) on a scratch machine and
// reading the result it writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "simcontrol/process.h"
#include "testing/scratch_machine.h"

namespace testing_support {

// Runs the program at the Windows path `exe` as `who` with the command line
// `exe`, a result file (a host path) and `args`; waits for it and returns the
// JSON object it wrote there. A program that cannot start or writes no object
// fails the test (ADD_FAILURE) and gives null.
inline nlohmann::json RunTool(const ScratchMachine& machine, const platform::process::ProcessIdentity& who,
                              const std::string& exe, const std::vector<std::string>& args) {
  const auto result_file = machine.Root() / "tool-result.json";
  std::filesystem::remove(result_file);
  std::vector<std::string> command = {exe, result_file.string()};
  command.insert(command.end(), args.begin(), args.end());
  platform::process::StartOptions options;
  options.wait = true;
  auto ran = platform::process::StartProcessAs(machine.Root(), who, exe, platform::process::BuildCommandLine(command),
                                               options);
  if (!ran) {
    ADD_FAILURE() << ran.error().Message();
    return nullptr;
  }
  std::ifstream in(result_file);
  auto result = nlohmann::json::parse(in, nullptr, false);
  if (!result.is_object()) {
    ADD_FAILURE() << "no result, exit code " << ran->exit_code.value_or(99);
    return nullptr;
  }
  return result;
}

}  // namespace testing_support
