// The progress window on a scratch simulated machine, its window task on a
// thread of the test as the install runs it, and the download's percentage.
#include "update/windows/zarvoupdate/install/ui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <atomic>
#include <future>
#include <limits>
#include <string>

#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"
#include "platform/win32_error.h"
#include "simcontrol/window.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/install/first.h"
#include "whitelabels/current.h"

namespace install {
namespace {

namespace win = platform::window;
namespace control = platform::window::control;
using testing_support::WaitFor;

constexpr std::chrono::seconds kLimit{30};

// GoogleTest builds a new fixture for each test, so each starts on a machine of its own. The tests
// read the windows through the machine's root, because UI itself tells only the window's handle
// and whether a label exists.
class UITest : public ::testing::Test {
 protected:
  // Runs the window task of `ui` until the window is shown in front.
  std::future<errors::Status> Show(UI& ui) {
    // The async policy forces a separate thread; a deferred task would not start before the future
    // is asked for its result. The task holds ui by reference, so ui must outlive the future:
    // declare it first.
    auto loop = std::async(std::launch::async, [&ui] { return ui.Loop(); });
    const bool shown = WaitFor(
        [&] {
          // Loop publishes the controls before it activates the window, so the label alone would
          // let a test go on too early.
          if (!ui.HasLabel()) return false;
          auto record = control::ReadWindow(machine_.Root(), ui.Window());
          return record && record->foreground;
        },
        kLimit);
    EXPECT_TRUE(shown);
    return loop;
  }

  control::WindowState Record(win::Hwnd hwnd) const {
    auto record = control::ReadWindow(machine_.Root(), hwnd);
    // The message is built only when the check fails, so error() is not asked of a record that was
    // read.
    EXPECT_TRUE(record) << record.error().Message();
    return record ? *record : control::WindowState{};
  }

  // Only waits for the task, so the caller can still take the result from the future. A failed
  // ASSERT leaves this helper alone; the calling test runs on.
  void Close(UI& ui, std::future<errors::Status>& loop) const {
    ASSERT_TRUE(control::CloseWindow(machine_.Root(), ui.Window()));
    ASSERT_EQ(loop.wait_for(kLimit), std::future_status::ready);
  }

  testing_support::ScratchMachine machine_;
};

// The places follow from the default size of 400 by 70: (1920 - 400) / 2 = 760 and (1080 - 70) / 2
// = 505, each divided by DPI / 96. At 144 DPI, 505 / 1.5 = 336.67 is cut to 336. The small screen
// gives (300 - 400) / 2 = -50.
TEST_F(UITest, WindowIsTheFixedSizeProgressWindowCentredForTheDisplaysDpi) {
  struct Case {
    control::Display display;
    int x, y;
  } cases[] = {
      {{1920, 1080, 96}, 760, 505},
      {{1920, 1080, 120}, 608, 404},  // 760 / 1.25, 505 / 1.25
      {{1920, 1080, 144}, 506, 336},  // truncated toward zero
      {{1366, 768, 0}, 483, 349},     // a display without DPI counts as 96
      {{300, 50, 96}, -50, -10},      // a screen smaller than the window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.display.width << "x" << c.display.height << "@" << c.display.dpi);
    // Loop reads the display once, when it places the window, so this has to come before Show.
    ASSERT_TRUE(control::SetDisplay(machine_.Root(), c.display));
    UI ui;
    logger::Capture log;
    auto loop = Show(ui);
    auto record = Record(ui.Window());
    EXPECT_EQ(record.title, whitelabels::CurrentConfig().DataFolderName() + "Update");
    EXPECT_EQ(record.tooltip, "Installing");
    EXPECT_EQ(record.width, 400);
    EXPECT_EQ(record.height, 70);
    ASSERT_TRUE(record.bounds);
    EXPECT_EQ(record.bounds->x, c.x);
    EXPECT_EQ(record.bounds->y, c.y);
    EXPECT_EQ(record.bounds->width, 400);
    EXPECT_EQ(record.bounds->height, 70);
    EXPECT_EQ(record.label, "Downloading manifest...");
    ASSERT_TRUE(record.bar);
    EXPECT_EQ(record.bar->min, 0);
    EXPECT_EQ(record.bar->max, 100);
    EXPECT_EQ(record.bar->pos, 5);
    EXPECT_TRUE(record.visible && record.active);

    // Closing the window ends only the window task.
    Close(ui, loop);
    EXPECT_TRUE(loop.get().has_value());
    EXPECT_TRUE(log.Contains("Done 0"));
  }
}

TEST_F(UITest, WorkersChangesReachTheShownWindowAndNothingAfterItClosed) {
  UI ui;
  auto loop = Show(ui);
  ui.SetText("Found version 1.2.3.4");
  ui.SetProgress(42);
  // Read without waiting: a change has to be in place when its setter returns.
  auto record = Record(ui.Window());
  EXPECT_EQ(record.label, "Found version 1.2.3.4");
  EXPECT_EQ(record.bar->pos, 42);

  ui.SetFatalError(errors::Error("the server could not be reached"));
  record = Record(ui.Window());
  const std::string fatal = "ZarvoUpdate encountered an error: the server could not be reached";
  EXPECT_EQ(record.label, fatal);
  ASSERT_TRUE(record.bounds);
  EXPECT_EQ(record.bounds->width, 400 + 20) << "the label's current width, the window's, plus 20";
  EXPECT_EQ(record.bounds->height, 70);
  EXPECT_EQ(record.bounds->x, 760) << "the window keeps its place";
  EXPECT_EQ(record.bounds->y, 505);

  Close(ui, loop);
  // The record can still be read after closing, which gives the state to compare the later changes
  // with.
  const auto closed = Record(ui.Window());
  EXPECT_FALSE(closed.open);
  ui.SetText("Download complete!");
  ui.SetProgress(100);
  ui.SetFatalError(errors::Error("later"));
  const auto after = Record(ui.Window());
  // Still the values from before the close: neither the later texts nor the position 100 arrived.
  EXPECT_EQ(after.label, fatal);
  EXPECT_EQ(after.bar->pos, 42);
  EXPECT_EQ(after.bounds->width, closed.bounds->width);
}

// Loop is not called here, so the handles stay 0 and the setters return before they reach the
// toolkit.
TEST_F(UITest, WithoutAWindowEveryChangeGoesNowhere) {
  UI ui;
  ui.SetText("Found version 1.2.3.4");
  ui.SetProgress(50);
  ui.SetFatalError(errors::Error("boom"));
  EXPECT_FALSE(ui.HasLabel());
  auto listed = control::ListWindows(machine_.Root());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(UITest, RefusedWindowIsLoggedAndReturnedAndLeavesNoControls) {
  ASSERT_TRUE(control::FailNextCreate(machine_.Root(), 8));  // ERROR_NOT_ENOUGH_MEMORY
  UI ui;
  logger::Capture log;
  // Runs on the test's own thread: without a window, Loop returns before its message loop.
  auto made = ui.Loop();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Code(), 8u);
  EXPECT_TRUE(log.Contains("error creating window: "));
  EXPECT_FALSE(ui.HasLabel());
  ui.SetText("Found version 1.2.3.4");  // goes nowhere
  auto listed = control::ListWindows(machine_.Root());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(UITest, ErrorDialogShowsTheMessageUntilClosedThenLingers) {
  // The default linger of 30 s is as long as kLimit, so the wait for the dialog's end could time
  // out.
  UI ui(Size{}, std::chrono::milliseconds(10));
  logger::Capture log;
  auto dialog = std::async(std::launch::async, [&] { ui.ShowErrorDialog(errors::Error("boom")); });
  ASSERT_TRUE(WaitFor([&] { return ui.HasLabel(); }, kLimit));
  // The dialog publishes only its label and ui.Window() stays 0 here, so the window is found by
  // listing.
  auto listed = control::ListWindows(machine_.Root());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const auto& window = listed->front();
  EXPECT_EQ(window.title, "ZarvoUpdate encountered an error");
  EXPECT_EQ(window.tooltip, "An error occurred");
  EXPECT_EQ(window.label, "boom");
  EXPECT_EQ(window.width, 400);
  EXPECT_EQ(window.height, 70);

  ASSERT_TRUE(control::CloseWindow(machine_.Root(), window.id));
  ASSERT_EQ(dialog.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(log.Contains("Showing error dialog boom"));
  EXPECT_TRUE(log.Contains("Done 0"));
}

// The download reports its total, then each completed file; the bar follows.
TEST_F(UITest, DownloadProgressMovesTheBarByTheShareOfBytesCompleted) {
  UI ui;
  auto loop = Show(ui);
  const remotestats::BuildValues values{"1.0.0.0", "test", "ZarvoUpdate.exe", "http://127.0.0.1:1"};
  InstallEnv env{nullptr, remotestats::Stats::New(values, httputil::NewHttpClient()), {},
                 localpath::LPath::FromRaw("C:/Program Files/Zarvo"), localpath::LPath::FromRaw("C:/m"), {}};
  First first({env.root.Join("Data"), "http://127.0.0.1:1"}, ui, env);
  first.SetMax(300);
  // The reports add up: 100 of 300 is 33, a report of 0 changes nothing, 250 of 300 is 83.3 and
  // shows as 83, and the last 50 reach 100.
  struct Step {
    std::int64_t bytes;
    int bar;
  } steps[] = {{100, 33}, {0, 33}, {150, 83}, {50, 100}};
  for (const auto& step : steps) {
    first.OnProgress(step.bytes);
    EXPECT_EQ(Record(ui.Window()).bar->pos, step.bar) << "after " << step.bytes;
  }
  // Without this the future's destructor would wait for a Loop that nothing ends.
  Close(ui, loop);
}

TEST(QuitQueueTest, SenderWaitsUntilItsValueIsTakenAndReceiversWaitOnlyAsLongAsAsked) {
  QuitQueue queue;
  // Nothing was sent, so the timed Receive comes back empty.
  EXPECT_FALSE(queue.Receive(std::chrono::milliseconds(1)));

  std::atomic<bool> returned{false};
  auto sender = std::async(std::launch::async, [&] {
    queue.Send(errors::Error("quit"));
    returned = true;
  });
  auto taken = queue.Receive(kLimit);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Message(), "quit");
  ASSERT_EQ(sender.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(returned);

  // A sender without a receiver stays until one comes.
  auto waiting = std::async(std::launch::async, [&] { queue.Send(errors::Error("again")); });
  // A Send that merely stored its value would be ready by now.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(queue.Receive().Message(), "again");
  EXPECT_EQ(waiting.wait_for(kLimit), std::future_status::ready);
}

TEST(PercentTest, TruncatedAndKeptWithinZeroToHundred) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Shares are cut, not rounded: 2 of 3 is 66.67 and gives 66. A total of 0 or less gives 0. With
  // kMax, a plain done * 100 would overflow 64 bits, yet the result must still be 100.
  struct Case {
    std::int64_t done, max;
    int percent;
  } cases[] = {
      {50, 100, 50},  {1, 3, 33},     {2, 3, 66},    {100, 100, 100}, {99, 100, 99},
      {150, 100, 100},  // more reported than announced
      {-5, 100, 0},     {0, 0, 0},    {5, 0, 0},     {5, -1, 0},      {kMax, kMax, 100},
      {kMax, 1, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Percent(c.done, c.max), c.percent) << c.done << " of " << c.max;
  }
}

TEST(CentredOriginTest, DpiOfZeroOrLessCountsAs96) {
  // A DPI of 0 would divide by zero and -1 would turn the sign; at 96 the offset of 760 stays as
  // it is.
  EXPECT_EQ(CentredOrigin(1920, 400, 0), 760);
  EXPECT_EQ(CentredOrigin(1920, 400, -1), 760);
}

}  // namespace
}  // namespace install
