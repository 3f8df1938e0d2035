// Windows on a machine, seen and closed by its operator:
//
//   windows DIR
//       each window: id, owning pid, open or closed, foreground, title, bounds,
//       label and progress bar
//   window close DIR ID
//       closes an open window as a person would; its message loop ends
#include <fmt/format.h>

#include <charconv>
#include <string>

#include "commands.h"
#include "simcontrol/window.h"

namespace zarvo_machine {

namespace control = platform::window::control;

int Windows(std::span<const std::string_view> args) {
  if (args.size() != 1) return UsageError("windows takes DIR");
  auto root = ActAsOperator(args[0]);
  auto windows = control::ListWindows(root);
  if (!windows) return Failure("windows", windows.error());
  fmt::print("{:>14} {:>7} {:<6} {:<10} {:<20} {:<20} {}\n", "ID", "PID", "STATE", "FOREGROUND", "BOUNDS", "BAR",
             "TITLE / LABEL");
  for (const auto& w : *windows) {
    std::string bounds = w.bounds ? fmt::format("{},{} {}x{}", w.bounds->x, w.bounds->y, w.bounds->width,
                                                w.bounds->height)
                                  : fmt::format("- {}x{}", w.width, w.height);
    std::string bar = w.bar ? fmt::format("{} ({}..{})", w.bar->pos, w.bar->min, w.bar->max) : "-";
    fmt::print("{:>14} {:>7} {:<6} {:<10} {:<20} {:<20} {} / {}\n", w.id, w.pid, w.open ? "open" : "closed",
               w.foreground ? "yes" : "no", bounds, bar, w.title, w.label.value_or("-"));
  }
  return kExitOk;
}

int Window(std::span<const std::string_view> args) {
  if (args.size() != 3 || args[0] != "close") return UsageError("window takes close DIR ID");
  platform::window::Hwnd id = 0;
  const auto text = args[2];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return UsageError(fmt::format("window id \"{}\" is not a number", text));
  }
  auto root = ActAsOperator(args[1]);
  if (auto closed = control::CloseWindow(root, id); !closed) return Failure("window close", closed.error());
  return kExitOk;
}

}  // namespace zarvo_machine
