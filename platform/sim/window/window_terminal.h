// A window's label and progress bar drawn as one line on the process's
// standard error when that is a terminal, so that a person running the
// program sees it move: the line is redrawn in place (carriage return), never
// scrolled, and ended when the window closes.
#pragma once

#include "simcontrol/window.h"

namespace platform::window::terminal {

// Redraws the progress line from an open window's label and bar; nothing when
// standard error is no terminal or the window has neither.
void Draw(const control::WindowState& window);
// Ends the progress line, if one was drawn, with a line feed.
void Finish();

}  // namespace platform::window::terminal
