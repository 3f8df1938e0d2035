/*
 * Pauses the calling thread while a point's hold file exists, looking again every kPoll.
 */
#include "pkg/testhook/testhook.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"

namespace testhook {

namespace {

constexpr std::chrono::milliseconds kPoll{10};
constexpr std::chrono::minutes kLongest{10};

// A failing Lstat counts as absence, whatever the reason, and so ends a hold.
bool Exists(const std::string& path) { return platform::fs::Lstat(path).has_value(); }

}  // namespace

void Hold(std::string_view point) {
  const std::string folder = platform::GetenvOrEmpty("ZARVO_TEST_HOLD");
  if (folder.empty()) return;
  const std::string hold = folder + "\\" + std::string(point) + ".hold";
  if (!Exists(hold)) return;
  if (auto reached = platform::fs::OpenFile(folder + "\\" + std::string(point) + ".reached",
                                            platform::fs::kWrite | platform::fs::kCreate)) {
    (void)reached->Close();
  }
  // The steady clock keeps the limit independent of changes to the system time, and the limit lets
  // a run go on when its test died before removing the file.
  const auto until = std::chrono::steady_clock::now() + kLongest;
  while (Exists(hold) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kPoll);
}

}  // namespace testhook
