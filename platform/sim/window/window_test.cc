// Windows of the simulated machine: what a window's record shows, its message
// loop ending however it is closed, changes that come after the close, a
// creation the machine refuses, and the display's size and DPI.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "machine/sim_test_util.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "platform/window.h"
#include "simcontrol/window.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"

namespace platform::window {
namespace {

using sim::testutil::CodeOf;
using testing_support::WaitFor;
constexpr std::chrono::seconds kLimit{30};

// A progress window made on its own thread, as a program's window task makes
// it, running its message loop until the window is closed.
class WindowThread {
 public:
  WindowThread() {
    thread_ = std::thread([this] {
      auto made = Make();
      if (!made) {
        created_.set_value(0);
        loop_.set_value(made.error().Message());
        return;
      }
      created_.set_value(*made);
      auto ran = RunMessageLoop(*made);
      loop_.set_value(ran ? std::string("ended") : ran.error().Message());
    });
    hwnd_ = created_.get_future().get();
  }
  ~WindowThread() {
    if (thread_.joinable()) {
      (void)SendMessage(hwnd_, kWmClose, 0);
      thread_.join();
    }
  }

  Hwnd hwnd() const { return hwnd_; }
  Hwnd label() const { return label_; }
  Hwnd bar() const { return bar_; }
  // What the loop ended with ("ended"), or "" when it has not ended in time.
  std::string WaitForLoopEnd() {
    if (loop_result_.wait_for(kLimit) != std::future_status::ready) return "";
    thread_.join();
    return loop_result_.get();
  }

 private:
  errors::Result<Hwnd> Make() {
    auto hwnd = CreateTopLevelWindow({.title = "ZarvoUpdate", .tooltip = "Installing", .width = 400, .height = 70});
    if (!hwnd) return hwnd;
    auto label = CreateLabel(*hwnd, "Downloading manifest...");
    if (!label) return errors::Fail(label.error());
    auto bar = CreateProgressBar(*hwnd, 0, 100, 5);
    if (!bar) return errors::Fail(bar.error());
    label_ = *label;
    bar_ = *bar;
    return hwnd;
  }

  Hwnd hwnd_ = 0;
  std::atomic<Hwnd> label_{0}, bar_{0};
  std::promise<Hwnd> created_;
  std::promise<std::string> loop_;
  std::future<std::string> loop_result_ = loop_.get_future();
  std::thread thread_;
};

class WindowTest : public ::testing::Test {
 protected:
  control::WindowState Record(Hwnd hwnd) const {
    auto record = control::ReadWindow(machine_.Root(), hwnd);
    EXPECT_TRUE(record) << record.error().Message();
    return record ? *record : control::WindowState{};
  }
  bool RecordClosed(Hwnd hwnd) const {
    auto record = control::ReadWindow(machine_.Root(), hwnd);
    return record && !record->open;
  }

  testing_support::ScratchMachine machine_{{.users = {"alice"}}};
};

TEST_F(WindowTest, RecordShowsTitleSizeBoundsLabelBarAndFocusAsTheProgramSetThem) {
  WindowThread window;
  ASSERT_NE(window.hwnd(), 0u);
  ASSERT_TRUE(SetBounds(window.hwnd(), 760, 505, 400, 70));
  ASSERT_TRUE(ActivateWindow(window.hwnd()));
  ASSERT_TRUE(SetWindowText(window.label(), "Found version 1.2.3.4"));
  auto previous = SendMessage(window.bar(), kPbmSetPos, 42);
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous, 5);

  auto record = Record(window.hwnd());
  EXPECT_EQ(record.id, window.hwnd());
  EXPECT_EQ(record.pid, process::GetCurrentProcessId());
  EXPECT_EQ(record.title, "ZarvoUpdate");
  EXPECT_EQ(record.tooltip, "Installing");
  EXPECT_EQ(record.width, 400);
  EXPECT_EQ(record.height, 70);
  ASSERT_TRUE(record.bounds);
  EXPECT_EQ(record.bounds->x, 760);
  EXPECT_EQ(record.bounds->y, 505);
  EXPECT_EQ(record.label, "Found version 1.2.3.4");
  ASSERT_TRUE(record.bar);
  EXPECT_EQ(record.bar->min, 0);
  EXPECT_EQ(record.bar->max, 100);
  EXPECT_EQ(record.bar->pos, 42);
  EXPECT_TRUE(record.visible && record.foreground && record.active && record.open);

  auto listed = control::ListWindows(machine_.Root());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, window.hwnd());
}

TEST_F(WindowTest, NewlyCreatedWindowIsHiddenUnplacedAndWithoutControls) {
  auto hwnd = CreateTopLevelWindow({.title = "T", .tooltip = "", .width = 10, .height = 20});
  ASSERT_TRUE(hwnd);
  auto record = Record(*hwnd);
  EXPECT_FALSE(record.bounds);
  EXPECT_FALSE(record.label);
  EXPECT_FALSE(record.bar);
  EXPECT_FALSE(record.visible || record.foreground || record.active);
  EXPECT_TRUE(record.open);
  ASSERT_TRUE(SendMessage(*hwnd, kWmClose, 0));
}

TEST_F(WindowTest, ActivatingAWindowTakesForegroundFromTheOtherWindow) {
  WindowThread first, second;
  ASSERT_TRUE(ActivateWindow(first.hwnd()));
  ASSERT_TRUE(ActivateWindow(second.hwnd()));
  EXPECT_FALSE(Record(first.hwnd()).foreground);
  EXPECT_FALSE(Record(first.hwnd()).active);
  EXPECT_TRUE(Record(second.hwnd()).foreground);
}

TEST_F(WindowTest, ProgressPositionIsKeptWithinTheBarsRange) {
  WindowThread window;
  struct Case {
    std::int64_t sent;
    int kept;
  } cases[] = {{100, 100}, {150, 100}, {-5, 0}, {0, 0}, {63, 63}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SendMessage(window.bar(), kPbmSetPos, c.sent));
    EXPECT_EQ(Record(window.hwnd()).bar->pos, c.kept) << "sent " << c.sent;
  }
}

TEST_F(WindowTest, WrongTargetsAndMessagesAreRefusedWithTheirCodes) {
  WindowThread window;
  EXPECT_EQ(CodeOf(SendMessage(window.label(), kPbmSetPos, 1)), kErrorInvalidWindowHandle);
  EXPECT_EQ(CodeOf(SendMessage(window.bar(), 0x000C, 0)), kErrorInvalidParameter);
  EXPECT_EQ(CodeOf(SetWindowText(window.bar(), "x")), kErrorInvalidWindowHandle);
  EXPECT_EQ(CodeOf(SetWindowText(12345, "x")), kErrorInvalidWindowHandle);
  EXPECT_EQ(CodeOf(SetBounds(window.hwnd(), 0, 0, 0, 70)), kErrorInvalidParameter);
  EXPECT_EQ(CodeOf(CreateProgressBar(window.hwnd(), 10, 0, 0)), kErrorInvalidParameter);
  // Controls and the loop belong to the window's own thread.
  EXPECT_EQ(CodeOf(CreateLabel(window.hwnd(), "x")), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(RunMessageLoop(window.hwnd())), kErrorAccessDenied);
  EXPECT_EQ(CodeOf(CreateTopLevelWindow({.title = "T", .tooltip = "", .width = 0, .height = 70})),
            kErrorInvalidParameter);
}

// A close that comes before the loop has begun (another thread's WM_CLOSE
// right after the creation) leaves the loop nothing to wait for.
TEST_F(WindowTest, LoopBegunAfterItsWindowClosedEndsAtOnce) {
  auto hwnd = CreateTopLevelWindow({.title = "ZarvoUpdate", .tooltip = "Installing", .width = 400, .height = 70});
  ASSERT_TRUE(hwnd) << hwnd.error().Message();
  ASSERT_TRUE(SendMessage(*hwnd, kWmClose, 0));
  auto ran = RunMessageLoop(*hwnd);
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(*ran, 0);
  EXPECT_EQ(CodeOf(RunMessageLoop(987654)), kErrorInvalidWindowHandle);
}

TEST_F(WindowTest, ControlsAreAsWideAsTheirWindowWhateverTheirText) {
  WindowThread window;
  ASSERT_TRUE(SetWindowText(window.label(), "ZarvoUpdate encountered an error: the server could not be reached"));
  for (Hwnd hwnd : {window.hwnd(), window.label(), window.bar()}) {
    EXPECT_EQ(GetWindowWidth(hwnd).value_or(0), 400) << hwnd;
  }
  ASSERT_TRUE(SetBounds(window.hwnd(), 10, 20, 530, 70));
  EXPECT_EQ(GetWindowWidth(window.label()).value_or(0), 530);
  EXPECT_EQ(CodeOf(GetWindowWidth(987654)), kErrorInvalidWindowHandle);
}

// However the window is closed, its message loop ends and its record says closed.
TEST_F(WindowTest, MessageLoopEndsWhenTheWindowIsClosed) {
  const std::string root = machine_.Root().string();
  struct Case {
    const char* how;
    std::function<void(Hwnd)> close;
  } cases[] = {
      {"by the program from another thread", [](Hwnd h) { ASSERT_TRUE(SendMessage(h, kWmClose, 0)); }},
      {"through the simulation control",
       [&](Hwnd h) { ASSERT_TRUE(control::CloseWindow(machine_.Root(), h)); }},
      {"by zarvo-machine window close",
       [&](Hwnd h) {
         std::string command = std::string(ZARVO_MACHINE_TOOL) + " window close '" + root + "' " + std::to_string(h);
         ASSERT_EQ(std::system(command.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    WindowThread window;
    c.close(window.hwnd());
    EXPECT_EQ(window.WaitForLoopEnd(), "ended");
    EXPECT_TRUE(RecordClosed(window.hwnd()));
    EXPECT_FALSE(Record(window.hwnd()).foreground);
  }
}

TEST_F(WindowTest, ClosingAWindowThatIsClosedOrUnknownFails) {
  WindowThread window;
  ASSERT_TRUE(SendMessage(window.hwnd(), kWmClose, 0));
  ASSERT_EQ(window.WaitForLoopEnd(), "ended");
  EXPECT_EQ(CodeOf(control::CloseWindow(machine_.Root(), window.hwnd())), kErrorInvalidWindowHandle);
  EXPECT_EQ(CodeOf(control::CloseWindow(machine_.Root(), 987654)), kErrorInvalidWindowHandle);
  EXPECT_EQ(CodeOf(SendMessage(window.hwnd(), kWmClose, 0)), kErrorInvalidWindowHandle);
}

TEST_F(WindowTest, ChangesAfterTheCloseTouchNothing) {
  WindowThread window;
  ASSERT_TRUE(SendMessage(window.bar(), kPbmSetPos, 30));
  ASSERT_TRUE(control::CloseWindow(machine_.Root(), window.hwnd()));
  ASSERT_EQ(window.WaitForLoopEnd(), "ended");

  std::thread worker([&] {
    EXPECT_EQ(CodeOf(SetWindowText(window.label(), "Download complete!")), kErrorInvalidWindowHandle);
    EXPECT_EQ(CodeOf(SendMessage(window.bar(), kPbmSetPos, 100)), kErrorInvalidWindowHandle);
    EXPECT_EQ(CodeOf(SetBounds(window.hwnd(), 0, 0, 500, 70)), kErrorInvalidWindowHandle);
    EXPECT_EQ(CodeOf(ActivateWindow(window.hwnd())), kErrorInvalidWindowHandle);
    EXPECT_EQ(CodeOf(GetWindowWidth(window.label())), kErrorInvalidWindowHandle);
  });
  worker.join();
  auto record = Record(window.hwnd());
  EXPECT_FALSE(record.open);
  EXPECT_EQ(record.label, "Downloading manifest...");
  EXPECT_EQ(record.bar->pos, 30);
  EXPECT_EQ(record.width, 400);
}

// A worker changing the bar while the window is closed from outside: every
// change either lands before the close or is refused after it.
TEST_F(WindowTest, ChangesRacingTheCloseEitherLandOrAreRefused) {
  WindowThread window;
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::thread worker([&] {
    for (int i = 0; !stop; i = (i + 1) % 101) {
      auto sent = SendMessage(window.bar(), kPbmSetPos, i);
      if (!sent) {
        EXPECT_EQ(CodeOf(sent), kErrorInvalidWindowHandle);
        ++refused;
      }
    }
  });
  ASSERT_TRUE(WaitFor([&] { return Record(window.hwnd()).bar->pos > 5; }, kLimit));
  ASSERT_TRUE(control::CloseWindow(machine_.Root(), window.hwnd()));
  EXPECT_EQ(window.WaitForLoopEnd(), "ended");
  EXPECT_TRUE(WaitFor([&] { return refused > 0; }, kLimit));
  stop = true;
  worker.join();
  EXPECT_FALSE(Record(window.hwnd()).open);
}

TEST_F(WindowTest, CreationFailsOnceWhenTheMachineIsToldTo) {
  ASSERT_TRUE(control::FailNextCreate(machine_.Root(), kErrorNotEnoughMemory));
  auto refused = CreateTopLevelWindow({.title = "T", .tooltip = "", .width = 400, .height = 70});
  EXPECT_EQ(CodeOf(refused), kErrorNotEnoughMemory);
  auto listed = control::ListWindows(machine_.Root());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  auto next = CreateTopLevelWindow({.title = "T", .tooltip = "", .width = 400, .height = 70});
  ASSERT_TRUE(next);
  ASSERT_TRUE(SendMessage(*next, kWmClose, 0));
}

TEST_F(WindowTest, ScreenSizeAndDpiComeFromTheMachinesDisplay) {
  EXPECT_EQ(GetScreenSize().width, 1920);
  EXPECT_EQ(GetScreenSize().height, 1080);
  EXPECT_EQ(GetScreenDpiY(), 96);
  struct Case {
    control::Display display;
    int dpi;
  } cases[] = {
      {{2560, 1440, 144}, 144},
      {{1366, 768, 120}, 120},
      {{800, 600, 0}, 96},  // a display reporting no DPI reads as 96
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(control::SetDisplay(machine_.Root(), c.display));
    EXPECT_EQ(GetScreenSize().width, c.display.width);
    EXPECT_EQ(GetScreenSize().height, c.display.height);
    EXPECT_EQ(GetScreenDpiY(), c.dpi);
  }
}

TEST_F(WindowTest, ZarvoMachineListsTheWindows) {
  WindowThread window;
  ASSERT_TRUE(SendMessage(window.bar(), kPbmSetPos, 77));
  std::string command = std::string(ZARVO_MACHINE_TOOL) + " windows '" + machine_.Root().string() + "'";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_NE(text.find(std::to_string(window.hwnd())), std::string::npos) << text;
  EXPECT_NE(text.find("77 (0..100)"), std::string::npos) << text;
  EXPECT_NE(text.find("ZarvoUpdate / Downloading manifest..."), std::string::npos) << text;
}

// With standard error on a terminal, the label and bar are one line redrawn
// in place and ended when the window closes.
TEST_F(WindowTest, OnATerminalTheLabelAndBarAreOneLineRedrawnInPlace) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(::dup2(slave, STDERR_FILENO), 0);
  {
    WindowThread window;
    (void)SendMessage(window.bar(), kPbmSetPos, 50);
    (void)SetWindowText(window.label(), "Download complete!");
    (void)SendMessage(window.hwnd(), kWmClose, 0);
    (void)window.WaitForLoopEnd();
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(slave);
  std::string seen;
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(master);

  EXPECT_NE(seen.find("\r\x1b[KDownloading manifest... [###############               ] 50%"), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("\r\x1b[KDownload complete! [###############               ] 50%"), std::string::npos) << seen;
  EXPECT_EQ(seen.find('\n'), seen.size() - 1) << "the line scrolled before the close: " << seen;
}

}  // namespace
}  // namespace platform::window
