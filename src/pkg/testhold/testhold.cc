/*
 * Stops the calling thread at a named point, through an in-process hook or through marker files. A
 * hook that is set takes precedence, and the files are then not looked at.
 */
#include "pkg/testhold/testhold.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/env.h"
#include "platform/fs.h"

namespace testhold {
namespace {

constexpr std::chrono::milliseconds kPoll{10};
constexpr std::chrono::minutes kLongest{10};

// Built on first use, so SetHook also works during static initialisation.
Hook& Current() {
  static Hook hook;
  return hook;
}

bool Exists(const std::string& path) { return platform::fs::Lstat(path).has_value(); }

// The hold a whole program's test asks for through the environment.
void HoldByFiles(std::string_view point) {
  const std::string folder = platform::GetenvOrEmpty("ZARVO_TEST_HOLD");
  if (folder.empty()) return;
  const std::string hold = folder + "\\" + std::string(point) + ".hold";
  if (!Exists(hold)) return;
  // Created before the wait starts, so a test that sees this file knows the hold file was found.
  if (auto reached = platform::fs::OpenFile(folder + "\\" + std::string(point) + ".reached",
                                            platform::fs::kWrite | platform::fs::kCreate)) {
    (void)reached->Close();
  }
  const auto until = std::chrono::steady_clock::now() + kLongest;
  while (Exists(hold) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kPoll);
}

}  // namespace

void SetHook(Hook hook) { Current() = std::move(hook); }

void Reached(std::string_view point, std::string_view path) {
  // The hook runs through a reference to the stored one, so it must not call SetHook itself.
  if (const Hook& hook = Current()) {
    hook(point, path);
    return;
  }
  HoldByFiles(point);
}

}  // namespace testhold
