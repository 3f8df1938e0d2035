// The progress line on a terminal. Called under the window table's lock, so
// lines of two windows never interleave.
#include "window/window_terminal.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace platform::window::terminal {
namespace {

constexpr int kBarCells = 30;
bool line_drawn = false;

void Write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void Draw(const control::WindowState& window) {
  if (!window.open || (!window.label && !window.bar) || ::isatty(STDERR_FILENO) != 1) return;
  std::string line = "\r\x1b[K";  // back to the start, clear the old line
  if (window.label) line += *window.label;
  if (window.bar) {
    const auto& bar = *window.bar;
    const int span = bar.max - bar.min;
    const int percent = span <= 0 ? 0 : std::clamp((bar.pos - bar.min) * 100 / span, 0, 100);
    const int filled = percent * kBarCells / 100;
    line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kBarCells - filled), ' ') + "] " + std::to_string(percent) + "%";
  }
  Write(line);
  line_drawn = true;
}

void Finish() {
  if (!line_drawn) return;
  Write("\n");
  line_drawn = false;
}

}  // namespace platform::window::terminal
