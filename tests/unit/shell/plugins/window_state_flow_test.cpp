// The window-state plug-in on the headless backend: first run, restore, updates, exit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/plugins/window_state.hpp"
#include "support.hpp"

namespace shell::plugins {
namespace {

// Name of the folder under the state home that the plug-in is expected to use.
constexpr const char* kIdentifier = "com.test.windowstate";

// Each test gets a fresh temporary folder as XDG_STATE_HOME, so the plug-in reads and writes only
// there.
class WindowStateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before setenv overwrites it; TearDown puts it back.
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_state_home_ = old;
    ::setenv("XDG_STATE_HOME", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_state_home_) {
      ::setenv("XDG_STATE_HOME", old_state_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
  }

  // The state home, then the identifier, then the file name given to WindowState in run.
  std::filesystem::path folder() const { return temp_.path() / kIdentifier; }
  std::filesystem::path file() const { return folder() / ".window-state.json"; }

  void write(const WindowStateTable& table) { write_text(serialize_window_state(table)); }
  void write_text(const std::string& text) {
    // The temporary folder starts empty, so the identifier folder must exist before the file is
    // opened.
    std::filesystem::create_directories(folder());
    // Binary mode writes the text byte for byte.
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_text() const {
    std::ifstream in(file(), std::ios::binary);
    // Reads the whole file as bytes.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Builds, runs `body` inside the loop, lets the loop end (Exit writes the file).
  void run(const std::function<void(AppHandle, headless::Harness&)>& body,
           std::vector<std::string> commands = {}, unsigned flags = WindowState::kAll) {
    // The only plug-in is WindowState, with the same file name that file() expects and with the
    // flags choosing which parts of a record are restored.
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<WindowState>(".window-state.json", flags));
    app_ = plugin_test::build(plugin_test::context(kIdentifier, Json::object(), commands),
                              std::move(plugins));
    ASSERT_TRUE(app_.app);
    // Applied after the build and before the loop runs. When unset, the backend keeps its own
    // monitors, which the tests take as one 1920 x 1080 screen.
    if (monitors_) app_.backend->set_monitors(*monitors_);
    auto harness = app_.harness();
    const AppHandle handle = app_.handle();
    // body runs inside the loop, and the loop must end with exit code 0. Exit is where the file is
    // written.
    EXPECT_EQ(harness.run(*app_.app, {}, [&] { body(handle, harness); }), 0);
  }

  static Window open(const AppHandle& app, const std::string& label, bool visible = true) {
    // Every window opens at 800 x 600 and centred. On a 1920 x 1080 monitor that puts it at (1920
    // - 800) / 2 = 560 and (1080 - 600) / 2 = 240, the numbers the expected records below rely on.
    auto window = app.window_builder(label, WindowUrl::app("index.html"))
                      .inner_size(800, 600)
                      .center()
                      .visible(visible)
                      .build();
    EXPECT_TRUE(window.has_value());
    return *window;
  }

  // The plug-in's live table, read while the loop runs.
  WindowState& plugin() const { return *app_.handle().plugin<WindowState>(); }

  // Set by a test before run.
  std::optional<std::vector<Monitor>> monitors_;
  plugin_test::HeadlessApp app_;

 private:
  plugin_test::TempDir temp_;
  std::optional<std::string> old_state_home_;
};

std::vector<std::string> calls_of(headless::Harness& harness, const std::string& label) {
  // The backend calls made on the window, in order. A label the harness does not know gives an
  // empty list.
  auto record = harness.window(label);
  return record ? record->calls : std::vector<std::string>{};
}

TEST_F(WindowStateFlow, FirstRunRecordsTheWindowAndWritesAtExit) {
  run([&](AppHandle app, headless::Harness& harness) {
    open(app, "main");
    auto record = harness.window("main");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->visible);
    EXPECT_EQ(harness.focused_window(), "main");
    // Handles the events of the opening first, so the move and resize below count as changes to a
    // known window.
    harness.pump();
    harness.move("main", Position{100, 50});
    harness.resize("main", Size{1024, 700});
  });
  const std::string text = read_text();
  const auto table = parse_window_state(text);
  ASSERT_EQ(table.size(), 1u) << text;
  // Centred on the 1920 x 1080 monitor first, then moved.
  EXPECT_EQ(table.at("main"),
            (WindowRecord{1024, 700, 100, 50, 560, 240, false, true, true, false}));
  // The file holds exactly the writer's form, with nothing added.
  EXPECT_EQ(text, serialize_window_state(table));
  // Nothing but the file is left in the folder (the temporary one was renamed over).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);
}

TEST_F(WindowStateFlow, RestoresASavedWindow) {
  // decorated is false, so the restore must turn decorations off.
  write({{"main", WindowRecord{1024, 700, 100, 50, 60, 70, false, true, false, false}}});
  run([&](AppHandle app, headless::Harness& harness) {
    open(app, "main");
    auto record = harness.window("main");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->position, (Position{100, 50}));
    EXPECT_EQ(record->size, (Size{1024, 700}));
    EXPECT_FALSE(record->decorated);
    EXPECT_FALSE(record->maximized);
    // Decorations, place, size and fullscreen come before show and focus. Only the first six calls
    // are compared.
    const std::vector<std::string> expected = {"decorations:off", "set_position", "set_inner_size",
                                               "fullscreen:off",  "show",         "focus"};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record->calls.begin()))
        << ::testing::PrintToString(record->calls);
  });
}

TEST_F(WindowStateFlow, AMaximizedWindowGoesBackToItsEarlierPlaceFirst) {
  // x and y are 0, 0, but prev_x and prev_y are 300, 200.
  write({{"main", WindowRecord{1024, 700, 0, 0, 300, 200, true, true, true, true}}});
  run([&](AppHandle app, headless::Harness& harness) {
    open(app, "main");
    auto record = harness.window("main");
    ASSERT_TRUE(record);
    // The window lands on the earlier place, 300, 200, before being maximized, so unmaximizing
    // returns it there.
    EXPECT_EQ(record->position, (Position{300, 200}));
    EXPECT_TRUE(record->maximized);
    EXPECT_TRUE(record->fullscreen);
  });
}

TEST_F(WindowStateFlow, PositionIsRestoredOnlyWhenACornerIsOnAMonitor) {
  // The first monitor covers x 0 to 1920 and y 0 to 1080; the second covers x 1920 to 3200 and y 0
  // to 1024.
  monitors_ = std::vector<Monitor>{Monitor{Position{0, 0}, Size{1920, 1080}, 1.0},
                                   Monitor{Position{1920, 0}, Size{1280, 1024}, 1.0}};
  write({
      {"gone", WindowRecord{800, 600, 5000, 5000, 0, 0, false, true, true, false}},
      {"left", WindowRecord{800, 600, -700, -500, 0, 0, false, true, true, false}},
      {"second", WindowRecord{800, 600, 2500, 900, 0, 0, false, true, true, false}},
  });
  run([&](AppHandle app, headless::Harness& harness) {
    for (const char* label : {"gone", "left", "second"}) open(app, label);
    const auto moved = [&](const char* label) {
      const auto calls = calls_of(harness, label);
      return std::find(calls.begin(), calls.end(), "set_position") != calls.end();
    };
    EXPECT_FALSE(moved("gone"));
    // The size is still restored even though the position is not.
    EXPECT_EQ(harness.window("gone")->size, (Size{800, 600}));
    EXPECT_TRUE(moved("left"));  // its bottom-right corner is on the first monitor
    EXPECT_EQ(harness.window("left")->position, (Position{-700, -500}));
    EXPECT_TRUE(moved("second"));  // its top-left corner is on the second monitor
  });
}

TEST_F(WindowStateFlow, AHiddenRecordIsNotShown) {
  // visible is false in the record.
  write({{"p-1", WindowRecord{640, 480, 10, 10, 0, 0, false, false, true, false}}});
  run([&](AppHandle app, headless::Harness& harness) {
    open(app, "p-1", /*visible=*/false);
    const auto calls = calls_of(harness, "p-1");
    // Neither show nor focus is called for a record saved hidden.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "show"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "focus"), 0);
    EXPECT_FALSE(harness.window("p-1")->visible);
  });
}

TEST_F(WindowStateFlow, ADefaultRecordCountsAsNone) {
  // The default record, all zeros with visible and decorated set, counts as no record at all.
  write({{"main", WindowRecord{}}});
  run([&](AppHandle app, headless::Harness& harness) {
    open(app, "main");
    const auto calls = calls_of(harness, "main");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_inner_size"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "decorations:on"), 0);
    // The plug-in replaces it with the geometry of the window as opened.
    EXPECT_EQ(plugin().table().at("main").width, 800u);
  });
  EXPECT_EQ(parse_window_state(read_text()).at("main"),
            (WindowRecord{800, 600, 560, 240, 560, 240, false, true, true, false}));
}

TEST_F(WindowStateFlow, AFaultyFileIsReplacedByAGoodOne) {
  // A record with only a width fails to parse, so the run starts as if there were no file.
  write_text(R"({"main": {"width": 1}})");
  run([&](AppHandle app, headless::Harness&) { open(app, "main"); });
  // Exit writes a complete record in its place.
  EXPECT_EQ(parse_window_state(read_text()).size(), 1u);
}

TEST_F(WindowStateFlow, AFifoInTheFilesPlaceDoesNotHoldUpTheStart) {
  std::filesystem::create_directories(folder());
  // mkfifo returns 0 on success.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Were the FIFO opened for reading as a file is, the build would wait here for a writer.
  run([&](AppHandle app, headless::Harness&) { open(app, "main"); });
  // Reading succeeds because a regular file was renamed over the FIFO at exit; read_text would
  // wait on a FIFO with no writer.
  EXPECT_EQ(parse_window_state(read_text()).size(), 1u);
}

// The earlier position is where a maximized window goes back to, and the restore tests only
// the current one: an earlier position that the same test rejects is not saved again. The
// saved current positions here are off every monitor, so the restore does not move the
// window and the earlier position reaches the save untouched by the update rules.
TEST_F(WindowStateFlow, AnEarlierPositionOffEveryMonitorIsNotSavedAgain) {
  // kMin is written as -2147483647 - 1 because 2147483648 does not fit an int.
  constexpr std::int32_t kMax = 2147483647, kMin = -2147483647 - 1;
  struct Case {
    const char* name;
    WindowRecord saved;
    std::optional<Position> move_to;
    std::optional<std::vector<Monitor>> monitors;
    std::optional<Position> prev;  // nothing: where the window itself is at the end
  };
  const Case cases[] = {
      {"nonsense earlier position",
       {1024, 700, 5000, 5000, kMax, kMin, false, true, true, false},
       {},
       {},
       std::nullopt},
      {"maximized, both positions nonsense",
       {1024, 700, kMax, kMax, kMax, kMin, true, true, true, false},
       {},
       {},
       std::nullopt},
      {"first move after a refused restore",
       {800, 600, 5000, 5000, 0, 0, false, true, true, false},
       Position{10, 20},
       {},
       Position{10, 20}},
      {"an earlier position on a monitor is kept",
       {1024, 700, 5000, 5000, 300, 200, false, true, true, false},
       {},
       {},
       Position{300, 200}},
      {"also on the second monitor",
       {1024, 700, 5000, 5000, 2500, 900, false, true, true, false},
       {},
       std::vector<Monitor>{Monitor{Position{0, 0}, Size{1920, 1080}, 1.0},
                            Monitor{Position{1920, 0}, Size{1280, 1024}, 1.0}},
       Position{2500, 900}},
      {"no monitor to test against",
       {1024, 700, 5000, 5000, kMax, kMin, false, true, true, false},
       {},
       std::vector<Monitor>{},
       Position{kMax, kMin}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset on every case; an empty value leaves the backend's own monitors.
    monitors_ = c.monitors;
    write({{"main", c.saved}});
    // Filled inside the loop; used as the expected earlier position when a case gives none.
    Position at_end{};
    run([&](AppHandle app, headless::Harness& harness) {
      open(app, "main");
      harness.pump();
      if (c.move_to) harness.move("main", *c.move_to);
      at_end = harness.window("main")->position;
    });
    const auto record = parse_window_state(read_text()).at("main");
    EXPECT_EQ((Position{record.prev_x, record.prev_y}), c.prev.value_or(at_end));
    // The window itself is never placed at the nonsense position.
    EXPECT_NE(at_end, (Position{kMax, kMin}));
  }
}

TEST_F(WindowStateFlow, UpdatesSkipMinimizedAndMaximizedWindows) {
  run([&](AppHandle app, headless::Harness& harness) {
    Window window = open(app, "main");
    harness.pump();
    const WindowRecord start = plugin().table().at("main");

    harness.minimize("main");
    harness.move("main", Position{1, 1});
    harness.resize("main", Size{10, 10});
    // While minimized, neither moves nor resizes change the record.
    EXPECT_EQ(plugin().table().at("main"), start);

    (void)window.unminimize();
    (void)window.maximize();
    harness.resize("main", Size{1920, 1000});
    // A resize while maximized leaves the saved width alone.
    EXPECT_EQ(plugin().table().at("main").width, start.width);
    harness.move("main", Position{0, 0});  // a maximized window's move still counts
    EXPECT_EQ(plugin().table().at("main").x, 0);
    // The move changes x but not prev_x, so the place a maximized window returns to stays the one
    // before maximizing.
    EXPECT_EQ(plugin().table().at("main").prev_x, start.x);

    // Without decorations the window does not count as maximized for its size.
    (void)window.set_decorations(false);
    harness.resize("main", Size{1920, 1080});
    // The resize now counts, so the width follows it.
    EXPECT_EQ(plugin().table().at("main").width, 1920u);
    (void)window.unmaximize();
    (void)window.set_decorations(true);
  });
}

TEST_F(WindowStateFlow, UnknownLabelsAreNotTracked) {
  run([&](AppHandle app, headless::Harness& harness) {
    open(app, "main");
    harness.pump();
    // A move reported for a window never opened adds no record.
    harness.move("elsewhere", Position{5, 5});
    // Only main is tracked.
    EXPECT_EQ(plugin().table().size(), 1u);
  });
}

TEST_F(WindowStateFlow, ExitKeepsTheGeometryOfAMaximizedWindow) {
  run([&](AppHandle app, headless::Harness& harness) {
    Window window = open(app, "main");
    harness.pump();
    harness.move("main", Position{200, 100});
    harness.resize("main", Size{900, 650});
    (void)window.maximize();
    (void)window.set_fullscreen(true);
    // The platform reports the maximized geometry; only the state flags change.
    harness.backend().pump();
  });
  const auto record = parse_window_state(read_text()).at("main");
  // Size and place from before maximizing, the earlier position 560, 240 from the centred open,
  // and both maximized and fullscreen set.
  EXPECT_EQ(record, (WindowRecord{900, 650, 200, 100, 560, 240, true, true, true, true}));
}

TEST_F(WindowStateFlow, ExitReadsTheWindowItself) {
  run([&](AppHandle app, headless::Harness& harness) {
    open(app, "main");
    harness.pump();
    // The loop ends before the events of these changes are handled.
    auto window = app.window("main");
    ASSERT_TRUE(window);
    (void)window->set_inner_size(Size{1000, 800});
    (void)window->set_position(Position{30, 40});
    (void)window->hide();
  });
  const auto record = parse_window_state(read_text()).at("main");
  EXPECT_EQ(record.width, 1000u);
  EXPECT_EQ(record.height, 800u);
  EXPECT_EQ(record.x, 30);
  EXPECT_EQ(record.y, 40);
  EXPECT_FALSE(record.visible);
}

TEST_F(WindowStateFlow, AClosedWindowKeepsTheRecordTakenAtItsClose) {
  run([&](AppHandle app, headless::Harness& harness) {
    open(app, "main");
    Window extra = open(app, "p-1");
    harness.pump();
    (void)extra.set_fullscreen(true);  // no event: only the close refresh sees it
    // Closing refreshes p-1's record, which catches the fullscreen change that raised no event.
    harness.request_close("p-1");
    harness.pump();
    EXPECT_FALSE(app.window("p-1").has_value());
  });
  const auto table = parse_window_state(read_text());
  ASSERT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.at("p-1").fullscreen);
  // The fullscreen change on p-1 leaves main's record alone.
  EXPECT_FALSE(table.at("main").fullscreen);
}

TEST_F(WindowStateFlow, AFailedWriteLeavesTheFolderAlone) {
  // A folder where the file should be: the rename fails, nothing else changes.
  std::filesystem::create_directories(file());
  run([&](AppHandle app, headless::Harness&) { open(app, "main"); });
  // The folder standing in the file's place is untouched.
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  // It is still the only entry, so the temporary file was removed after the failed rename.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);
}

TEST_F(WindowStateFlow, OnlyFlaggedStateIsRestored) {
  // The record asks for a place, maximized, no decorations and fullscreen, but the flags below
  // allow only size and visibility.
  write({{"main", WindowRecord{1024, 700, 100, 50, 0, 0, true, true, false, true}}});
  run(
      [&](AppHandle app, headless::Harness& harness) {
        open(app, "main");
        auto record = harness.window("main");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->size, (Size{1024, 700}));
        // The position is not restored, because kPosition is absent from the flags.
        EXPECT_NE(record->position, (Position{100, 50}));
        EXPECT_FALSE(record->maximized);
        EXPECT_TRUE(record->decorated);
        EXPECT_FALSE(record->fullscreen);
      },
      {}, WindowState::kSize | WindowState::kVisible);
}

TEST_F(WindowStateFlow, CommandsSaveAndRestore) {
  run(
      [&](AppHandle app, headless::Harness& harness) {
        open(app, "main");
        harness.pump();
        harness.move("main", Position{10, 20});
        // Writes the file now, while the loop runs, not only at exit.
        auto saved = harness.invoke_and_wait("main", "plugin:window-state|save_window_state");
        ASSERT_TRUE(saved && saved->ok) << (saved ? saved->error() : "no answer");
        // The file already holds the move to 10, 20.
        EXPECT_EQ(parse_window_state(read_text()).at("main").x, 10);

        auto window = app.window("main");
        (void)window->set_fullscreen(true);  // raises no event: the record still says windowed
        auto restored = harness.invoke_and_wait("main", "plugin:window-state|restore_state",
                                                Json{{"label", "main"}});
        ASSERT_TRUE(restored && restored->ok);
        EXPECT_FALSE(harness.window("main")->fullscreen);
        (void)window->set_fullscreen(true);
        // Without a label the calling window is meant.
        restored = harness.invoke_and_wait("main", "plugin:window-state|restore_state");
        ASSERT_TRUE(restored && restored->ok);
        EXPECT_FALSE(harness.window("main")->fullscreen);

        auto bad = harness.invoke_and_wait("main", "plugin:window-state|restore_state",
                                           Json{{"label", 5}});
        ASSERT_TRUE(bad);
        EXPECT_FALSE(bad->ok);
      },
      {"plugin:window-state|save_window_state", "plugin:window-state|restore_state"});
}

}  // namespace
}  // namespace shell::plugins
