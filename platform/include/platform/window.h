// Top-level windows with a text label and a progress bar, shaped like the
// Win32 calls a small progress window makes: CreateWindowEx of a fixed-size
// window and of its STATIC and msctls_progress32 children, SetWindowText,
// SendMessage(PBM_SETPOS), SetWindowPos, BringWindowToTop,
// SetForegroundWindow, SetActiveWindow, the GetMessage/DispatchMessage loop,
// GetSystemMetrics(SM_CXSCREEN/SM_CYSCREEN) and GetDeviceCaps(LOGPIXELSY).
//
// A window and its controls belong to the thread that created the window.
// Any thread may change them: every change is made under the lock that
// destroying the window also takes, so a change that comes after the window
// was closed finds no window (ERROR_INVALID_WINDOW_HANDLE) and touches nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace platform::window {

// A window or control handle, unique on the machine; 0 is no window.
using Hwnd = std::uint64_t;

inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;  // ERROR_INVALID_WINDOW_HANDLE

// Messages.
inline constexpr std::uint32_t kWmClose = 0x0010;    // WM_CLOSE: destroys the window
inline constexpr std::uint32_t kPbmSetPos = 1026;    // PBM_SETPOS: wparam the new position

// The logical DPI a display reports when it reports none.
inline constexpr int kDefaultDpi = 96;

// A top-level window that cannot be resized: its size is also its minimum and
// maximum size (units of 1/96 inch).
struct WindowParams {
  std::string title;
  std::string tooltip;
  int width = 0;
  int height = 0;
};

// CreateWindowEx of a top-level window owned by the calling thread, hidden
// and not yet placed. Fails when the machine refuses a new window (the
// simulation control can make it), with width or height below 1
// (ERROR_INVALID_PARAMETER), or when its record cannot be written.
[[nodiscard]] errors::Result<Hwnd> CreateTopLevelWindow(const WindowParams& params);

// A text label in `parent` (STATIC, centred at the top of its cell). Fails
// with ERROR_INVALID_WINDOW_HANDLE when `parent` is no open top-level window,
// ERROR_ACCESS_DENIED when called on a thread that does not own it.
[[nodiscard]] errors::Result<Hwnd> CreateLabel(Hwnd parent, std::string_view text);

// A progress bar in `parent` with the range min..max and the position `pos`
// (kept within the range). Fails as CreateLabel does, and with
// ERROR_INVALID_PARAMETER when max < min.
[[nodiscard]] errors::Result<Hwnd> CreateProgressBar(Hwnd parent, int min, int max, int pos);

// SetWindowText of a window (its title) or a label (its text). Fails with
// ERROR_INVALID_WINDOW_HANDLE when the window, or the window holding the
// control, is closed or never existed.
[[nodiscard]] errors::Status SetWindowText(Hwnd hwnd, std::string_view text);

// SendMessage: PBM_SETPOS to a progress bar sets its position (kept within
// the range) and gives the previous one; WM_CLOSE to a top-level window
// destroys it (its message loop ends) and gives 0. Fails with
// ERROR_INVALID_WINDOW_HANDLE as SetWindowText, and ERROR_INVALID_PARAMETER
// for another message or a message the window does not take.
[[nodiscard]] errors::Result<std::int64_t> SendMessage(Hwnd hwnd, std::uint32_t message, std::int64_t wparam);

// SetWindowPos of a top-level window: its bounds (units of 1/96 inch); its
// width and height become also its minimum and maximum size. Fails as
// SetWindowText does, and with ERROR_INVALID_PARAMETER for a size below 1.
[[nodiscard]] errors::Status SetBounds(Hwnd hwnd, int x, int y, int width, int height);

// BringWindowToTop, SetForegroundWindow and SetActiveWindow in one: shows the
// window and makes it the foreground and active window (the process's others
// lose both). Fails as SetWindowText does.
[[nodiscard]] errors::Status ActivateWindow(Hwnd hwnd);

// The current width of a top-level window or of a control (GetWindowRect's
// extent, units of 1/96 inch). The controls are laid out one above the other,
// each as wide as its window: a label's width is its window's, however long
// its text. Fails as SetWindowText does.
[[nodiscard]] errors::Result<int> GetWindowWidth(Hwnd hwnd);

// Runs the message loop of a top-level window on its owning thread until the
// window is destroyed: by WM_CLOSE from the program, or by a close from
// outside (the machine's operator); a window of this thread closed before the
// loop began ends it at once. Gives the loop's result code (0). Fails with
// ERROR_INVALID_WINDOW_HANDLE for an unknown window or another thread's closed
// one, and ERROR_ACCESS_DENIED on a thread that does not own it.
[[nodiscard]] errors::Result<int> RunMessageLoop(Hwnd hwnd);

// The primary screen's size in pixels (SM_CXSCREEN, SM_CYSCREEN). Never fails.
struct ScreenSize {
  int width = 0;
  int height = 0;
};
[[nodiscard]] ScreenSize GetScreenSize();

// The screen's vertical logical pixels per inch (LOGPIXELSY of its device
// context); a display that reports 0 is taken as kDefaultDpi. Never fails.
[[nodiscard]] int GetScreenDpiY();

}  // namespace platform::window
