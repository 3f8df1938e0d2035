// Test and tool control of the simulated machine's windows and display.
//
// Each window a process creates is recorded in <root>/state/windows/<id>.json
// while it lives and after it closed (open false); a close asked from outside
// lies beside it as <id>.close until the window's message loop takes it. The
// display (screen size, logical DPI) is <root>/state/display.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "platform/window.h"

namespace platform::window::control {

struct Bounds {
  int x = 0, y = 0, width = 0, height = 0;
};
struct Bar {
  int min = 0, max = 100, pos = 0;
};

// What the machine knows of one top-level window.
struct WindowState {
  Hwnd id = 0;
  std::uint32_t pid = 0;  // the owning process
  std::string title;
  std::string tooltip;
  int width = 0, height = 0;      // fixed size: also its minimum and maximum
  std::optional<Bounds> bounds;   // none until placed
  std::optional<std::string> label;
  std::optional<Bar> bar;
  bool visible = false;
  bool foreground = false;
  bool active = false;
  bool open = true;
};

// The windows recorded on the machine, by id; records that do not parse are
// passed over. Fails only when the folder exists and cannot be read.
[[nodiscard]] errors::Result<std::vector<WindowState>> ListWindows(const std::filesystem::path& root);
// One window's record. Fails with ERROR_INVALID_WINDOW_HANDLE when there is
// none, and with ERROR_INVALID_DATA when it does not parse.
[[nodiscard]] errors::Result<WindowState> ReadWindow(const std::filesystem::path& root, Hwnd id);

// Asks an open window to close, as a person closing it would: its message
// loop ends. Fails with ERROR_INVALID_WINDOW_HANDLE when the machine has no
// such open window, or when the request cannot be written.
[[nodiscard]] errors::Status CloseWindow(const std::filesystem::path& root, Hwnd id);

// Makes the next window creation on the machine (in any process) fail with
// the Win32 code `code`; later ones succeed again.
[[nodiscard]] errors::Status FailNextCreate(const std::filesystem::path& root, std::uint32_t code);

struct Display {
  int width = 1920;
  int height = 1080;
  int dpi = 96;  // as the device reports it; 0 is read as 96
};
// Sets the machine's display (without a record: Display{}).
[[nodiscard]] errors::Status SetDisplay(const std::filesystem::path& root, const Display& display);

}  // namespace platform::window::control
