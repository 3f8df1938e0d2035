// The first install's progress window: a fixed-size top-level window with a
// text label and a progress bar, run by a window task of its own, and the
// error dialog.
//
// The controls are made on the window task; the worker changes them from its
// own thread through the toolkit, whose every change takes the lock that
// closing the window takes, so a closed window is never touched (the change
// then just goes nowhere). Before the window exists, and for good when none
// is shown, every change goes nowhere.
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/window.h"

namespace install {

// A window's size in the toolkit's units of 1/96 inch.
struct Size {
  int width = 400;
  int height = 70;
};

// The origin along one axis that centres a window of `extent` units on a
// screen of `screen` pixels at `dpi` logical pixels per inch: the centring
// offset in pixels (halved in integers) scaled to units, truncated toward
// zero. A DPI of 0 or less counts as 96. Never fails.
[[nodiscard]] int CentredOrigin(int screen, int extent, int dpi);

class UI {
 public:
  // The window record (nothing is created yet): the size, and how long the
  // error dialog stays after its window was closed (30 s).
  explicit UI(Size size = {}, std::chrono::milliseconds dialog_linger = std::chrono::seconds(30));
  UI(const UI&) = delete;
  UI& operator=(const UI&) = delete;

  // The window task: creates the window (title <DataFolderName>"Update",
  // tool tip "Installing", fixed size) with the label "Downloading
  // manifest..." and a bar 0..100 at 5, centres it on the primary screen,
  // brings it to the front and runs its message loop until it is closed;
  // logs "Done <code>". A window that cannot be made is logged "error
  // creating window: <error>" and that error is returned.
  [[nodiscard]] errors::Status Loop();

  // Sets the label's text. Goes nowhere without a window.
  void SetText(std::string_view text);
  // Sets the bar's position (kept within 0..100 by the bar). Goes nowhere
  // without a window.
  void SetProgress(int percent);
  // Sets the label to "ZarvoUpdate encountered an error: <message>" and the
  // window's width to the label's current width plus 20, its height kept
  // (the label is as wide as the window, whatever its text). Does
  // nothing without a window.
  void SetFatalError(const errors::Error& err);
  // Logs "Showing error dialog <error>" and shows the error in a window of
  // its own (title "ZarvoUpdate encountered an error", tool tip "An error
  // occurred") until it is closed, then waits the dialog's linger and logs
  // "Done <code>". A window that cannot be made is logged "error creating
  // window: <error>".
  void ShowErrorDialog(const errors::Error& err);

  // True once the window's label exists.
  [[nodiscard]] bool HasLabel() const;
  // The top-level window; 0 until it has been created.
  [[nodiscard]] platform::window::Hwnd Window() const;

 private:
  struct Controls {
    platform::window::Hwnd window = 0;
    platform::window::Hwnd label = 0;
    platform::window::Hwnd bar = 0;
    int x = 0;  // where the window was placed
    int y = 0;
  };
  [[nodiscard]] Controls Get() const;
  void Set(const Controls& controls);

  const Size size_;
  const std::chrono::milliseconds dialog_linger_;
  mutable std::mutex mu_;  // guards controls_, published by the window task
  Controls controls_;
};

}  // namespace install
