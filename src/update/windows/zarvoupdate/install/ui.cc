/*
 * Builds the install's progress window and error dialog, and lets another thread change the
 * progress window while its message loop runs. Loop makes the controls on the calling thread,
 * publishes their handles and the window's place, then blocks until the window closes. The setters
 * copy those handles under the mutex and call the toolkit after releasing it. Changes made before
 * the handles are published are dropped, not kept for later.
 */
#include "update/windows/zarvoupdate/install/ui.h"

#include <thread>

#include "pkg/logger/logger.h"
#include "whitelabels/current.h"

namespace install {
namespace {

namespace win = platform::window;

// A top-level window of `size` with a label holding `text`: the window and
// the label. A failure closes what was made.
struct Made {
  win::Hwnd window = 0;
  win::Hwnd label = 0;
};
errors::Result<Made> MakeWindowWithLabel(const win::WindowParams& params, std::string_view text) {
  auto window = win::CreateTopLevelWindow(params);
  if (!window) return errors::Fail(window.error());
  auto label = win::CreateLabel(*window, text);
  // The caller gets only the error, so this is the last place that still holds the window's
  // handle.
  if (!label) {
    (void)win::SendMessage(*window, win::kWmClose, 0);
    return errors::Fail(label.error());
  }
  return Made{*window, *label};
}

// Logs how a message loop ended: "Done <code>".
void LogDone(const errors::Result<int>& ran) {
  if (ran) {
    logger::Printf("Done {}", *ran);
  } else {
    logger::Printf("Done {}", ran.error());
  }
}

}  // namespace

int CentredOrigin(int screen, int extent, int dpi) {
  if (dpi <= 0) dpi = win::kDefaultDpi;
  // A screen of 1920 and an extent of 400 give 760; at 144 DPI that is 760 / 1.5 = 506.67, cut to
  // 506.
  const int offset = (screen - extent) / 2;
  return static_cast<int>(static_cast<double>(offset) / (dpi / 96.0));
}

UI::UI(Size size, std::chrono::milliseconds dialog_linger) : size_(size), dialog_linger_(dialog_linger) {}

UI::Controls UI::Get() const {
  std::lock_guard lock(mu_);
  return controls_;
}

void UI::Set(const Controls& controls) {
  std::lock_guard lock(mu_);
  controls_ = controls;
}

bool UI::HasLabel() const { return Get().label != 0; }
win::Hwnd UI::Window() const { return Get().window; }

errors::Status UI::Loop() {
  const win::WindowParams params{whitelabels::CurrentConfig().DataFolderName() + "Update", "Installing",
                                 size_.width, size_.height};
  auto made = MakeWindowWithLabel(params, "Downloading manifest...");
  // A failed window becomes a failed bar with the same error, so one check covers both steps.
  errors::Result<win::Hwnd> bar = made ? win::CreateProgressBar(made->window, 0, 100, 5)
                                       : errors::Result<win::Hwnd>(errors::Fail(made.error()));
  if (!bar) {
    if (made) (void)win::SendMessage(made->window, win::kWmClose, 0);
    logger::Printf("error creating window: {}", bar.error());
    return errors::Fail(bar.error());
  }

  const win::ScreenSize screen = win::GetScreenSize();
  const int dpi = win::GetScreenDpiY();
  const Controls controls{made->window, made->label, *bar, CentredOrigin(screen.width, size_.width, dpi),
                          CentredOrigin(screen.height, size_.height, dpi)};
  // Closed from outside meanwhile, the window takes none of these; its loop
  // then ends at once.
  (void)win::SetBounds(controls.window, controls.x, controls.y, size_.width, size_.height);
  // Published after the placement, so that the wider bounds of a SetFatalError cannot be
  // overwritten by it.
  Set(controls);
  (void)win::ActivateWindow(controls.window);
  // A failing message loop is only logged; Loop returns an error only when the controls could not
  // be made.
  LogDone(win::RunMessageLoop(controls.window));
  return {};
}

void UI::SetText(std::string_view text) {
  if (const Controls c = Get(); c.label != 0) (void)win::SetWindowText(c.label, text);
}

void UI::SetProgress(int percent) {
  if (const Controls c = Get(); c.bar != 0) (void)win::SendMessage(c.bar, win::kPbmSetPos, percent);
}

void UI::SetFatalError(const errors::Error& err) {
  const Controls c = Get();
  if (c.label == 0) return;
  (void)win::SetWindowText(c.label, "ZarvoUpdate encountered an error: " + err.Message());
  // The bounds are set as a whole, so the stored place is passed again.
  if (auto width = win::GetWindowWidth(c.label)) {
    (void)win::SetBounds(c.window, c.x, c.y, *width + 20, size_.height);
  }
}

void UI::ShowErrorDialog(const errors::Error& err) {
  logger::Printf("Showing error dialog {}", err);
  const win::WindowParams params{"ZarvoUpdate encountered an error", "An error occurred", size_.width,
                                 size_.height};
  auto made = MakeWindowWithLabel(params, err.Message());
  if (!made) {
    logger::Printf("error creating window: {}", made.error());
    return;
  }
  {
    std::lock_guard lock(mu_);
    // From here HasLabel is true and SetText writes to the dialog's label.
    controls_.label = made->label;
  }
  (void)win::ActivateWindow(made->window);
  auto ran = win::RunMessageLoop(made->window);
  // Blocks the calling thread, also after a loop that failed.
  std::this_thread::sleep_for(dialog_linger_);
  LogDone(ran);
}

}  // namespace install
