// Running a test-helper program (tool_result.h) on a scratch machine, held at
// a point when the test asks (tool_hold.h), and reading the result it writes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "simcontrol/process.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"

namespace testing_support {

namespace internal {

// The result file's object, or null (ADD_FAILURE) when there is none.
inline nlohmann::json ReadToolResult(const std::filesystem::path& result_file, std::optional<std::uint32_t> exit_code) {
  std::ifstream in(result_file);
  auto result = nlohmann::json::parse(in, nullptr, false);
  if (!result.is_object()) {
    ADD_FAILURE() << "no result, exit code " << exit_code.value_or(99);
    return nullptr;
  }
  return result;
}

inline std::string ToolCommandLine(const std::string& exe, const std::filesystem::path& result_file,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> command = {exe, result_file.string()};
  command.insert(command.end(), args.begin(), args.end());
  return platform::process::BuildCommandLine(command);
}

}  // namespace internal

// Runs the program at the Windows path `exe` as `who` with the command line
// `exe`, a result file (a host path) and `args`; waits for it and returns the
// JSON object it wrote there. A program that cannot start or writes no object
// fails the test (ADD_FAILURE) and gives null.
inline nlohmann::json RunTool(const ScratchMachine& machine, const platform::process::ProcessIdentity& who,
                              const std::string& exe, const std::vector<std::string>& args) {
  const auto result_file = machine.Root() / "tool-result.json";
  std::filesystem::remove(result_file);
  platform::process::StartOptions options;
  options.wait = true;
  auto ran = platform::process::StartProcessAs(machine.Root(), who, exe,
                                               internal::ToolCommandLine(exe, result_file, args), options);
  if (!ran) {
    ADD_FAILURE() << ran.error().Message();
    return nullptr;
  }
  return internal::ReadToolResult(result_file, ran->exit_code);
}

// A hold the tool stops at (pkg/testhold): the point's name and the path
// (Windows form) it is reached at.
struct ToolHold {
  std::string point;
  std::string path;
};

// RunTool with the tool held at `hold` (tool_hold.h): once it stops there,
// `while_held` runs in this process (the test acts as an account of the
// machine would at that moment), then the tool goes on and is waited for.
// A hold not reached within a wide limit fails the test (ADD_FAILURE) and
// `while_held` does not run.
inline nlohmann::json RunToolHeld(const ScratchMachine& machine, const platform::process::ProcessIdentity& who,
                                  const std::string& exe, std::vector<std::string> args, const ToolHold& hold,
                                  const std::function<void()>& while_held) {
  const auto result_file = machine.Root() / "tool-result.json";
  const auto signals = machine.Root() / "tool-hold";
  std::filesystem::remove(result_file);
  std::filesystem::remove_all(signals);
  std::filesystem::create_directories(signals);
  args.insert(args.end(), {"--hold", hold.point, hold.path, signals.string()});
  auto started = platform::process::StartProcessAs(machine.Root(), who, exe,
                                                   internal::ToolCommandLine(exe, result_file, args));
  if (!started) {
    ADD_FAILURE() << started.error().Message();
    return nullptr;
  }
  const bool reached = WaitFor(
      [&] {
        return std::filesystem::exists(signals / "reached") ||
               !platform::process::CheckAlive(started->pid).has_value();
      },
      std::chrono::minutes(2));
  if (reached && std::filesystem::exists(signals / "reached")) {
    while_held();
  } else {
    ADD_FAILURE() << "the tool never reached " << hold.point << " at " << hold.path;
  }
  std::ofstream(signals / "release") << "go";
  auto waited = platform::process::WaitForSingleObject(started->process, platform::process::kInfinite);
  if (!waited) ADD_FAILURE() << waited.error().Message();
  auto code = platform::process::GetExitCodeProcess(started->process);
  return internal::ReadToolResult(result_file, code ? std::optional<std::uint32_t>(*code) : std::nullopt);
}

}  // namespace testing_support
