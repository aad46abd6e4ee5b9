// Closing, reopening and a second launch.
#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace korvanta::test {
namespace {

// This is the call order recorded whenever main is brought forward.
const std::vector<std::string> kShowSteps = {"show", "unminimize", "focus"};

// Closing main only hides it. The window stays registered, is not destroyed, and no quit code is
// set.
TEST(Lifecycle, ClosingMainHidesIt) {
  play([](Harness& h) {
    h.focus("main");
    h.request_close("main");
    auto main = record(h, "main");
    EXPECT_FALSE(main.destroyed);
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(main.calls.back(), "hide");
    EXPECT_TRUE(h.app().window("main"));
    EXPECT_FALSE(h.backend().quit_code());  // the program goes on
  });
}

TEST(Lifecycle, ClosingMainInFullScreenLeavesItThenHidesLater) {
  play([](Harness& h) {
    ASSERT_TRUE(h.app().window("main")->set_fullscreen(true));
    h.request_close("main");
    // Full screen is left at once; the hide comes from a thread after a pause, posted to this
    // loop, so nothing can have hidden it before the next pump.
    auto now = record(h, "main");
    EXPECT_FALSE(now.fullscreen);
    EXPECT_TRUE(now.visible);
    EXPECT_FALSE(now.destroyed);
    // The hide arrives from another thread after its pause, so the test pumps for up to 10 seconds
    // until main is no longer visible.
    EXPECT_TRUE(h.pump_until([&] { return !record(h, "main").visible; }, 10s));
    auto later = record(h, "main");
    // The last two calls show that full screen was left before the hide.
    EXPECT_EQ(tail(later.calls, 2), (std::vector<std::string>{"fullscreen:off", "hide"}));
    EXPECT_FALSE(later.destroyed);
  });
}

// A window other than main is destroyed once the loop is pumped, and main stays visible.
TEST(Lifecycle, OtherWindowsCloseNormally) {
  play([](Harness& h) {
    auto extra = open_app_window(h.app(), url(panel("/gorevler")));
    ASSERT_TRUE(extra);
    const std::string label = extra->label();
    h.request_close(label);
    h.pump();
    EXPECT_TRUE(record(h, label).destroyed);
    EXPECT_FALSE(h.app().window(label));
    EXPECT_TRUE(record(h, "main").visible);
    EXPECT_FALSE(h.backend().quit_code());
  });
}

// The label check is exact: a different case or a trailing blank makes these ordinary windows that
// really close.
TEST(Lifecycle, OnlyACloseRequestOnMainIsTouched) {
  play([](Harness& h) {
    // A window whose label merely resembles "main" closes.
    ASSERT_TRUE(build_app_window(h.app(), "Main", shell::WindowUrl::external(url(panel("/")))));
    ASSERT_TRUE(build_app_window(h.app(), "main ", shell::WindowUrl::external(url(panel("/")))));
    h.request_close("Main");
    h.request_close("main ");
    h.pump();
    EXPECT_TRUE(record(h, "Main").destroyed);
    EXPECT_TRUE(record(h, "main ").destroyed);
    // Other events on "main" change nothing.
    auto before = record(h, "main").calls;
    // Moving, resizing and blurring main must add no calls at all.
    h.move("main", {10, 20});
    h.resize("main", {900, 700});
    h.blur("main");
    h.pump();
    EXPECT_EQ(record(h, "main").calls, before);
    EXPECT_TRUE(record(h, "main").visible);
  });
}

// Reopen records the same three steps whether main was hidden, minimized or already in front.
TEST(Lifecycle, ReopenShowsUnminimizesAndFocusesMain) {
  play([](Harness& h) {
    h.request_close("main");
    h.reopen();
    auto hidden_then = record(h, "main");
    EXPECT_EQ(tail(hidden_then.calls, 3), kShowSteps);
    EXPECT_TRUE(hidden_then.visible);

    h.minimize("main");
    h.reopen();
    // The loop is pumped before the focused window is read back.
    h.pump();
    auto minimized_then = record(h, "main");
    EXPECT_EQ(tail(minimized_then.calls, 3), kShowSteps);
    EXPECT_FALSE(minimized_then.minimized);
    EXPECT_TRUE(minimized_then.focused);
    EXPECT_EQ(h.focused_window(), "main");

    // Already in front: the same three steps again, nothing else.
    auto before = record(h, "main").calls.size();
    h.reopen();
    EXPECT_EQ(record(h, "main").calls.size(), before + 3);
  });
}

// This setup creates no windows, so reopen finds no main, does nothing and creates nothing.
TEST(Lifecycle, ReopenWithoutMainDoesNothing) {
  play(
      [](Harness& h) {
        h.reopen();
        EXPECT_TRUE(h.backend().labels().empty());
      },
      [](shell::App&) -> shell::result<void> { return {}; });
}

TEST(Lifecycle, AnExitRequestIsNotPrevented) {
  play(
      [](Harness& h) {
        h.exit(3);
        h.pump();
        // The code passed to exit reaches the backend's quit code only after a pump.
        EXPECT_EQ(h.backend().quit_code(), 3);
      },
      korvanta::setup_app, 3);
}

TEST(Lifecycle, SecondInstanceShowsMainFromAnotherThread) {
  play([](Harness& h) {
    h.request_close("main");
    h.minimize("main");
    // Called off the main thread, on_second_instance has already recorded the three show steps
    // when off_main returns. Focus is checked only after a pump.
    off_main(h, [&] { on_second_instance(h.app(), {"/usr/bin/korvanta", "--x"}, "/tmp"); });
    auto main = record(h, "main");
    EXPECT_EQ(tail(main.calls, 3), kShowSteps);
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    h.pump();
    EXPECT_EQ(h.focused_window(), "main");
    // The command-line arguments and working directory open no window: main stays the only label.
    EXPECT_EQ(h.backend().labels(), std::vector<std::string>{"main"});  // the arguments did nothing
  });
}

}  // namespace
}  // namespace korvanta::test
