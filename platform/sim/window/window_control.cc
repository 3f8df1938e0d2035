// Windows and the display of the simulated machine as tests and the machine's
// operator see and act on them.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/win32_error.h"
#include "simcontrol/window.h"
#include "window/window_state.h"

namespace platform::window::control {

namespace stdfs = std::filesystem;
using errors::Fail;

// Observes and steers windows from outside their process, purely through files under the machine's
// root. ListWindows and ReadWindow decode the records that window code publishes, while the other
// functions leave files for that code to find. CloseWindow therefore only asks: the window stays
// open until its message loop notices the request.
errors::Result<std::vector<WindowState>> ListWindows(const stdfs::path& root) {
  std::vector<WindowState> out;
  std::error_code ec;
  const stdfs::path folder = state::Folder(root);
  if (!stdfs::exists(folder, ec)) return out;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The folder also holds close requests, temporary files and the creation fault; "7.json.tmp"
    // has extension ".tmp" and is passed over.
    if (it->path().extension() != ".json" || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path());
    // A record that does not decode is left out without failing the list.
    if (auto window = state::FromJson(nlohmann::json::parse(in, nullptr, false))) out.push_back(*window);
  }
  if (ec) return Fail(errors::Errorf("list {}: {}", folder.string(), ec.message()));
  // Directory order is unspecified; sorting by id makes the result repeatable.
  std::ranges::sort(out, {}, &WindowState::id);
  return out;
}

errors::Result<WindowState> ReadWindow(const stdfs::path& root, Hwnd id) {
  std::ifstream in(state::RecordFile(root, id));
  if (!in) return Fail(Win32Error(kErrorInvalidWindowHandle).Wrap(fmt::format("window {}", id)));
  auto window = state::FromJson(nlohmann::json::parse(in, nullptr, false));
  if (!window) return Fail(window.error().Wrap(fmt::format("window {}", id)));
  return window;
}

errors::Status CloseWindow(const stdfs::path& root, Hwnd id) {
  auto window = ReadWindow(root, id);
  if (!window) return Fail(window.error());
  // A closed window keeps its record, so ReadWindow still succeeds for it. Its loop has ended and
  // would not pick up a request.
  if (!window->open) return Fail(Win32Error(kErrorInvalidWindowHandle).Wrap(fmt::format("window {} is closed", id)));
  // Only the file's presence counts; the loop does not read its content.
  return state::WriteJson(state::CloseRequestFile(root, id), nlohmann::json::object());
}

errors::Status FailNextCreate(const stdfs::path& root, std::uint32_t code) {
  std::error_code ec;
  stdfs::create_directories(state::Folder(root), ec);
  std::ofstream out(state::FailNextFile(root), std::ios::trunc);
  // Plain decimal, as TakeCreationFault reads it. That function renames the file away, so one call
  // here fails one creation; a second call before then replaces the code.
  out << code;
  if (!out.flush()) return Fail(errors::Errorf("write {}", state::FailNextFile(root).string()));
  return {};
}

errors::Status SetDisplay(const stdfs::path& root, const Display& display) {
  return state::WriteJson(state::DisplayFile(root),
                          {{"width", display.width}, {"height", display.height}, {"dpi", display.dpi}});
}

}  // namespace platform::window::control
