// Waiting for a program of the machine to end, as a person watching its
// windows would:
//
//   wait DIR IMAGE [--timeout SECONDS]
//       waits until no process on the machine runs an image named IMAGE
//       (letter case aside; 600 s at most by default) and meanwhile prints the
//       label and progress bar of their open windows: redrawn in place on a
//       terminal, one line per change otherwise.
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "base/wintext/wintext.h"
#include "commands.h"
#include "platform/process.h"
#include "simcontrol/window.h"

namespace zarvo_machine {
namespace {

namespace control = platform::window::control;

// The pids of the processes running `image`.
std::set<std::uint32_t> Running(std::string_view image) {
  std::set<std::uint32_t> pids;
  auto entries = platform::process::SnapshotProcesses();
  if (!entries) return pids;
  for (const auto& entry : *entries) {
    if (wintext::EqualFold(entry.exe_file, image)) pids.insert(entry.pid);
  }
  return pids;
}

// "<label> [#####-----]  42%" of a window with a label or a bar.
std::string ProgressLine(const control::WindowState& w) {
  std::string line = w.label.value_or("");
  if (w.bar) {
    const int span = w.bar->max - w.bar->min;
    const int percent = span > 0 ? std::clamp((w.bar->pos - w.bar->min) * 100 / span, 0, 100) : 0;
    const int filled = percent * 30 / 100;
    line += fmt::format("{}[{}{}] {:>3}%", line.empty() ? "" : "  ", std::string(filled, '#'),
                        std::string(30 - filled, '-'), percent);
  }
  return line;
}

}  // namespace

int Wait(std::span<const std::string_view> args) {
  if (args.size() != 2 && args.size() != 4) return UsageError("wait takes DIR IMAGE [--timeout SECONDS]");
  int timeout = 600;
  if (args.size() == 4) {
    const auto text = args[3];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), timeout);
    if (args[2] != "--timeout" || ec != std::errc() || end != text.data() + text.size() || timeout <= 0) {
      return UsageError("wait takes DIR IMAGE [--timeout SECONDS]");
    }
  }
  auto root = ActAsOperator(args[0]);
  const std::string image(args[1]);
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  std::map<platform::window::Hwnd, std::string> shown;  // the last line printed per window
  bool drawing = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  for (;;) {
    const auto pids = Running(image);
    if (auto windows = control::ListWindows(root)) {
      for (const auto& w : *windows) {
        if (!w.open || !pids.contains(w.pid)) continue;
        std::string line = ProgressLine(w);
        if (line.empty() || shown[w.id] == line) continue;
        shown[w.id] = line;
        if (terminal) {
          fmt::print("\r\033[K{}", line);
          drawing = true;
        } else {
          fmt::print("{}\n", line);
        }
        std::fflush(stdout);
      }
    }
    if (pids.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (drawing) fmt::print("\n");
      fmt::print(stderr, "zarvo-machine: wait: {} still runs after {} s\n", image, timeout);
      return kExitFailure;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (drawing) fmt::print("\n");
  return kExitOk;
}

}  // namespace zarvo_machine
