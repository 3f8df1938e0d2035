// Windows of the simulated machine: each top-level window lives in its
// process's table, under one lock that every change and the window's
// destruction take, and is mirrored to its record in <root>/state/windows/
// after every change, where tests and the machine's operator read it and ask
// it to close.
#include "platform/window.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "window/window_state.h"
#include "window/window_terminal.h"

namespace platform::window {

namespace stdfs = std::filesystem;
using control::WindowState;
using errors::Fail;

namespace {

// How often a message loop looks for a close asked from outside.
constexpr std::chrono::milliseconds kClosePoll{20};

enum class Kind { kLabel, kBar };

struct Window {
  WindowState state;
  stdfs::path root;
  std::thread::id owner;
  std::condition_variable closed;
};

struct Table {
  std::mutex mu;
  std::map<Hwnd, std::unique_ptr<Window>> windows;  // destroyed ones stay, closed
  std::map<Hwnd, std::pair<Hwnd, Kind>> controls;   // control -> (window, kind)
  Hwnd last = 0;
};

Table& TheTable() {
  static Table* table = new Table();  // never destroyed: threads may outlive exit
  return *table;
}

errors::Error InvalidHandle(Hwnd hwnd) {
  return Win32Error(kErrorInvalidWindowHandle).Wrap(fmt::format("window {}", hwnd));
}

// A new handle, unique on the machine: the process id above a counter.
Hwnd NewHandle(Table& table) {
  return (static_cast<Hwnd>(process::GetCurrentProcessId()) << 20) | ++table.last;
}

// The open window `hwnd` names; null when closed or unknown. Lock held.
Window* OpenWindow(Table& table, Hwnd hwnd) {
  auto it = table.windows.find(hwnd);
  if (it == table.windows.end() || !it->second->state.open) return nullptr;
  return it->second.get();
}

// The open window holding control `hwnd` of `kind`. Lock held.
Window* WindowOfControl(Table& table, Hwnd hwnd, Kind kind) {
  auto it = table.controls.find(hwnd);
  if (it == table.controls.end() || it->second.second != kind) return nullptr;
  return OpenWindow(table, it->second.first);
}

// Mirrors the window to its record and, for a person watching, to the terminal. Lock held.
errors::Status Publish(const Window& w) {
  terminal::Draw(w.state);
  return state::WriteJson(state::RecordFile(w.root, w.state.id), state::ToJson(w.state));
}

// Closes the window: the record says closed, its message loop ends. Lock held.
void Destroy(Window& w) {
  w.state.open = false;
  w.state.visible = w.state.foreground = w.state.active = false;
  (void)Publish(w);  // a record left open is still closed for this process
  terminal::Finish();
  std::error_code ec;
  stdfs::remove(state::CloseRequestFile(w.root, w.state.id), ec);
  w.closed.notify_all();
}

// The creation failure the machine was told to give next, taken once.
std::optional<std::uint32_t> TakeCreationFault(const stdfs::path& root) {
  const stdfs::path file = state::FailNextFile(root);
  const stdfs::path taken = file.string() + fmt::format(".{}", process::GetCurrentProcessId());
  std::error_code ec;
  stdfs::rename(file, taken, ec);
  if (ec) return std::nullopt;
  std::uint32_t code = kErrorNotEnoughMemory;
  std::ifstream(taken) >> code;
  stdfs::remove(taken, ec);
  return code;
}

// Adds a control of `kind` to the window `parent`, on its owning thread.
template <typename Fill>
errors::Result<Hwnd> AddControl(Hwnd parent, Kind kind, Fill fill) {
  auto& table = TheTable();
  std::lock_guard lock(table.mu);
  Window* w = OpenWindow(table, parent);
  if (w == nullptr) return Fail(InvalidHandle(parent));
  if (w->owner != std::this_thread::get_id()) {
    return Fail(Win32Error(kErrorAccessDenied).Wrap(fmt::format("create control in window {}", parent)));
  }
  fill(w->state);
  Hwnd hwnd = NewHandle(table);
  table.controls[hwnd] = {parent, kind};
  if (auto published = Publish(*w); !published) return Fail(published.error());
  return hwnd;
}

}  // namespace

errors::Result<Hwnd> CreateTopLevelWindow(const WindowParams& params) {
  auto root = machine::Root();
  if (!root) return Fail(root.error());
  if (params.width < 1 || params.height < 1) return Fail(Win32Error(kErrorInvalidParameter).Wrap("create window"));
  if (auto code = TakeCreationFault(*root)) return Fail(Win32Error(*code).Wrap("create window"));

  auto& table = TheTable();
  std::lock_guard lock(table.mu);
  auto w = std::make_unique<Window>();
  w->root = *root;
  w->owner = std::this_thread::get_id();
  w->state.id = NewHandle(table);
  w->state.pid = process::GetCurrentProcessId();
  w->state.title = params.title;
  w->state.tooltip = params.tooltip;
  w->state.width = params.width;
  w->state.height = params.height;
  if (auto published = Publish(*w); !published) return Fail(published.error().Wrap("create window"));
  Hwnd hwnd = w->state.id;
  table.windows.emplace(hwnd, std::move(w));
  return hwnd;
}

errors::Result<Hwnd> CreateLabel(Hwnd parent, std::string_view text) {
  return AddControl(parent, Kind::kLabel, [&](WindowState& s) { s.label = std::string(text); });
}

errors::Result<Hwnd> CreateProgressBar(Hwnd parent, int min, int max, int pos) {
  if (max < min) return Fail(Win32Error(kErrorInvalidParameter).Wrap("create progress bar"));
  return AddControl(parent, Kind::kBar,
                    [&](WindowState& s) { s.bar = control::Bar{min, max, std::clamp(pos, min, max)}; });
}

errors::Status SetWindowText(Hwnd hwnd, std::string_view text) {
  auto& table = TheTable();
  std::lock_guard lock(table.mu);
  if (Window* w = OpenWindow(table, hwnd)) {
    w->state.title = std::string(text);
    return Publish(*w);
  }
  if (Window* w = WindowOfControl(table, hwnd, Kind::kLabel)) {
    w->state.label = std::string(text);
    return Publish(*w);
  }
  return Fail(InvalidHandle(hwnd));
}

errors::Result<std::int64_t> SendMessage(Hwnd hwnd, std::uint32_t message, std::int64_t wparam) {
  auto& table = TheTable();
  std::lock_guard lock(table.mu);
  if (message == kPbmSetPos) {
    Window* w = WindowOfControl(table, hwnd, Kind::kBar);
    if (w == nullptr) return Fail(InvalidHandle(hwnd));
    auto& bar = *w->state.bar;
    std::int64_t previous = bar.pos;
    bar.pos = static_cast<int>(std::clamp<std::int64_t>(wparam, bar.min, bar.max));
    if (auto published = Publish(*w); !published) return Fail(published.error());
    return previous;
  }
  if (message == kWmClose) {
    Window* w = OpenWindow(table, hwnd);
    if (w == nullptr) return Fail(InvalidHandle(hwnd));
    Destroy(*w);
    return 0;
  }
  return Fail(Win32Error(kErrorInvalidParameter).Wrap(fmt::format("message {} to window {}", message, hwnd)));
}

errors::Status SetBounds(Hwnd hwnd, int x, int y, int width, int height) {
  if (width < 1 || height < 1) return Fail(Win32Error(kErrorInvalidParameter).Wrap("set window bounds"));
  auto& table = TheTable();
  std::lock_guard lock(table.mu);
  Window* w = OpenWindow(table, hwnd);
  if (w == nullptr) return Fail(InvalidHandle(hwnd));
  w->state.bounds = control::Bounds{x, y, width, height};
  w->state.width = width;
  w->state.height = height;
  return Publish(*w);
}

errors::Status ActivateWindow(Hwnd hwnd) {
  auto& table = TheTable();
  std::lock_guard lock(table.mu);
  Window* w = OpenWindow(table, hwnd);
  if (w == nullptr) return Fail(InvalidHandle(hwnd));
  for (auto& [other_id, other] : table.windows) {
    if (other.get() == w || !(other->state.foreground || other->state.active)) continue;
    other->state.foreground = other->state.active = false;
    (void)Publish(*other);  // its own record; the new foreground window is what matters
  }
  w->state.visible = w->state.foreground = w->state.active = true;
  return Publish(*w);
}

errors::Result<int> GetWindowWidth(Hwnd hwnd) {
  auto& table = TheTable();
  std::lock_guard lock(table.mu);
  Window* w = OpenWindow(table, hwnd);
  if (w == nullptr) w = WindowOfControl(table, hwnd, Kind::kLabel);
  if (w == nullptr) w = WindowOfControl(table, hwnd, Kind::kBar);
  if (w == nullptr) return Fail(InvalidHandle(hwnd));
  return w->state.width;
}

errors::Result<int> RunMessageLoop(Hwnd hwnd) {
  auto& table = TheTable();
  std::unique_lock lock(table.mu);
  auto it = table.windows.find(hwnd);
  if (it == table.windows.end()) return Fail(InvalidHandle(hwnd));
  Window* w = it->second.get();
  if (w->owner != std::this_thread::get_id()) {
    if (!w->state.open) return Fail(InvalidHandle(hwnd));
    return Fail(Win32Error(kErrorAccessDenied).Wrap(fmt::format("message loop of window {}", hwnd)));
  }
  // A window of this thread closed before its loop began has left the quit
  // message its close posts: the loop ends at once.
  const stdfs::path close_request = state::CloseRequestFile(w->root, hwnd);
  while (w->state.open) {
    std::error_code ec;
    if (stdfs::exists(close_request, ec)) {
      Destroy(*w);
      break;
    }
    w->closed.wait_for(lock, kClosePoll);
  }
  return 0;
}

ScreenSize GetScreenSize() {
  auto root = machine::Root();
  auto display = root ? state::ReadDisplay(*root) : control::Display{};
  return {display.width, display.height};
}

int GetScreenDpiY() {
  auto root = machine::Root();
  int dpi = root ? state::ReadDisplay(*root).dpi : kDefaultDpi;
  return dpi == 0 ? kDefaultDpi : dpi;
}

}  // namespace platform::window
