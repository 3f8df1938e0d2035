// The test-helper programs' side of a hold (pkg/testhold): a program given
// the arguments "--hold <point> <path> <signal folder>" stops the first time
// the code under test reaches that point at that path (names compared as
// Windows compares them), writes the file "reached" into the signal folder
// (a host path) and goes on once the test has written "release" there.
// RunToolHeld (tool_run.h) is the test's side.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/wintext/wintext.h"
#include "pkg/testhold/testhold.h"

namespace testing_support {

// Takes "--hold <point> <path> <signal folder>" off the end of `args` and sets
// the hook it names. Arguments without it are left as they are.
inline void InstallHoldFromArgs(std::vector<std::string>& args) {
  if (args.size() < 4 || args[args.size() - 4] != "--hold") return;
  const std::string point = args[args.size() - 3];
  const std::string path = args[args.size() - 2];
  const std::filesystem::path signals = args[args.size() - 1];
  args.resize(args.size() - 4);
  auto done = std::make_shared<bool>(false);
  testhold::SetHook([=](std::string_view at, std::string_view where) {
    if (*done || at != point || !wintext::EqualFold(where, path)) return;
    *done = true;
    std::ofstream(signals / "reached") << where;
    // The test releases the hold; a test that died never does, so the wait
    // has an end.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!std::filesystem::exists(signals / "release") && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

}  // namespace testing_support
