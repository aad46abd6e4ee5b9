// Building, running and ending an application on the headless backend.
#include <cstdio>

#include "shell/plugin.hpp"
#include "test_support.hpp"

namespace shell::test {
namespace {

using Log = std::vector<std::string>;

// Turns a run event into a log line. An exit request with no code prints "none", an Exit without a
// code prints -1, and a Reopen says whether any window is visible.
std::string text(const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::Ready:
      return "ready";
    case RunEvent::Kind::ExitRequested:
      return "exit-requested " + (event.exit_code ? std::to_string(*event.exit_code) : "none");
    case RunEvent::Kind::Exit:
      return "exit " + std::to_string(event.exit_code.value_or(-1));
    case RunEvent::Kind::Reopen:
      return std::string("reopen ") + (event.has_visible_windows ? "visible" : "none");
  }
  // Reached only for a kind the switch does not list.
  return "?";
}

// A plug-in that logs its initialisation with its configuration dumped, and every run event
// prefixed with its name. With fail set, initialisation returns "<name> cannot start". The log is
// held by reference, so it must outlive the plug-in.
class NamedPlugin : public Plugin {
 public:
  NamedPlugin(std::string name, Log& log, bool fail = false)
      : name_(std::move(name)), log_(log), fail_(fail) {}
  std::string_view name() const override { return name_; }
  result<void> initialize(const AppHandle&, const Json& config) override {
    log_.push_back("init " + name_ + " " + config.dump());
    if (fail_) return fail(name_ + " cannot start");
    return {};
  }
  void on_run_event(const AppHandle&, const RunEvent& event) override {
    log_.push_back(name_ + " " + text(event));
  }

 private:
  std::string name_;
  Log& log_;
  bool fail_;
};

// Plug-ins initialise in the order they were added, not in the order of the configuration's keys.
// Each receives only its own entry, and a plug-in with no entry gets null, as "init opener null"
// shows.
TEST(Build, InitialisesPluginsInOrderWithTheirConfiguration) {
  Log log;
  Builder builder;
  builder.plugin(std::make_unique<NamedPlugin>("deep-link", log))
      .plugin(std::make_unique<NamedPlugin>("updater", log))
      .plugin(std::make_unique<NamedPlugin>("opener", log));
  Context context = app_context({});
  context.config.plugins = Json{{"updater", {{"pubkey", "k"}}}, {"deep-link", {{"a", 1}}}};
  ASSERT_TRUE(builder.build(std::move(context)).has_value());
  const Log expected = {R"(init deep-link {"a":1})", R"(init updater {"pubkey":"k"})",
                        "init opener null"};
  EXPECT_EQ(log, expected);
}

// The build stops at the first plug-in that fails. Its error becomes the build's error, and the
// plug-in added after it is never initialised.
TEST(Build, StopsAtAPluginThatFailsToInitialise) {
  Log log;
  Builder builder;
  builder.plugin(std::make_unique<NamedPlugin>("first", log))
      .plugin(std::make_unique<NamedPlugin>("broken", log, true))
      .plugin(std::make_unique<NamedPlugin>("never", log));
  auto built = builder.build(app_context({}));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message, "broken cannot start");
  EXPECT_EQ(log, (Log{"init first null", "init broken null"}));
}

// A plug-in may end the process at its initialisation (a second copy handing over): that must
// happen before the backend opens a display or starts a web engine.
TEST(Build, PluginsInitialiseBeforeTheBackendAttaches) {
  // Records whether the backend had a core when the plug-in initialised. With fail set, it ends
  // the build there.
  class Probe : public Plugin {
   public:
    Probe(const headless::HeadlessBackend& backend, Log& log, bool fail)
        : backend_(backend), log_(log), fail_(fail) {}
    std::string_view name() const override { return "probe"; }
    result<void> initialize(const AppHandle&, const Json&) override {
      log_.push_back(backend_.core() ? "init after attach" : "init before attach");
      if (fail_) return fail("probe ends here");
      return {};
    }

   private:
    const headless::HeadlessBackend& backend_;
    Log& log_;
    bool fail_;
  };
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing plug-in" : "plug-in that goes on");
    Log log;
    auto backend = std::make_unique<headless::HeadlessBackend>();
    // A reference to the backend is taken before the backend is moved into the builder. It is read
    // afterwards while the builder is still in scope.
    const auto& observed = *backend;
    Builder builder(std::move(backend));
    builder.plugin(std::make_unique<Probe>(observed, log, fail));
    const bool built = builder.build(app_context({})).has_value();
    EXPECT_EQ(built, !fail);
    // In both cases the plug-in initialises before the backend has a core.
    EXPECT_EQ(log, (Log{"init before attach"}));
    // A build that a plug-in stopped never reaches the backend.
    EXPECT_EQ(observed.core() != nullptr, !fail);
  }
}

// A plug-in's application() finds the built app from within initialize and later. The test looks
// itself up by type to prove it is the same object. A weak handle shows the plug-in does not keep
// the app alive.
TEST(Build, APluginReachesItsApplicationFromInitialiseOnAndNeverKeepsItAlive) {
  class Linked : public Plugin {
   public:
    std::string_view name() const override { return "linked"; }
    result<void> initialize(const AppHandle&, const Json&) override {
      reached_at_initialize = reaches_itself();
      return {};
    }
    bool reaches_itself() const {
      const auto app = application();
      // application() may find no app. Finding one, the type lookup must return this very plug-in.
      return app && app->plugin<Linked>() == this;
    }
    bool reached_at_initialize = false;
  };
  auto plugin = std::make_unique<Linked>();
  const Linked& linked = *plugin;
  EXPECT_FALSE(linked.reaches_itself());  // not registered with a built application yet

  WeakAppHandle weak;
  {
    Builder builder;
    builder.plugin(std::move(plugin));
    auto app = builder.build(app_context({}));
    ASSERT_TRUE(app.has_value()) << app.error().message;
    EXPECT_TRUE(linked.reached_at_initialize);
    EXPECT_TRUE(linked.reaches_itself());
    // The weak handle is taken from the app's handle while the app exists, and locks while it
    // does.
    weak = WeakAppHandle(app->handle());
    EXPECT_TRUE(weak.lock().has_value());
  }
  // The application owns its plug-ins: with it gone, the weak handle finds nothing.
  EXPECT_FALSE(weak.lock().has_value());
}

// Holding a mutex makes Counter neither copyable nor movable, so managing it shows state is built
// where it is kept.
struct Counter {
  std::mutex mutex;
  int value = 0;
};
struct Greeting {
  std::string text;
};

// State is looked up by type. Two copies of one handle reach the same object, so 41 set through
// one and incremented through the other reads as 42.
TEST(Build, ManagedStateIsFoundByType) {
  Builder builder;
  builder.manage<Counter>().manage<Greeting>(Greeting{"merhaba"});
  auto app = builder.build(app_context({}));
  ASSERT_TRUE(app.has_value());
  AppHandle handle = app->handle();
  handle.state<Counter>().value = 41;
  AppHandle copy = handle;
  copy.state<Counter>().value += 1;
  EXPECT_EQ(handle.state<Counter>().value, 42);
  EXPECT_EQ(&handle.state<Counter>(), &copy.state<Counter>());
  EXPECT_EQ(handle.state<Greeting>().text, "merhaba");
}

TEST(BuildDeathTest, MissingStateAbortsWithItsReason) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Asking for a type that was never managed aborts the process, with a message containing "never
  // managed".
  EXPECT_DEATH(
      {
        Builder builder;
        auto app = builder.build(app_context({}));
        app->handle().state<Greeting>();
      },
      "never managed");
}

TEST(Build, FindsPluginsByType) {
  Log log;
  Builder builder;
  builder.plugin(std::make_unique<NamedPlugin>("one", log));
  auto app = builder.build(app_context({}));
  ASSERT_TRUE(app.has_value());
  ASSERT_NE(app->handle().plugin<NamedPlugin>(), nullptr);
  EXPECT_EQ(app->handle().plugin<NamedPlugin>()->name(), "one");
  // The lookup is by exact type. Asking for the base Plugin finds nothing, though a NamedPlugin is
  // registered.
  EXPECT_EQ(app->handle().plugin<Plugin>(), nullptr);  // only the concrete type finds it
}

class Lifecycle : public ::testing::Test {
 protected:
  // Builds an app with plug-ins "first" and "second". extra may add a setup hook before the build.
  // EXPECT rather than ASSERT is used because the function must return an App.
  App build(std::function<void(Builder&)> extra = {}) {
    Builder builder;
    builder.plugin(std::make_unique<NamedPlugin>("first", log_))
        .plugin(std::make_unique<NamedPlugin>("second", log_));
    if (extra) extra(builder);
    auto built = builder.build(app_context({}));
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }
  // Logs each event as "app ..." before calling also. also receives the event mutably, so it can
  // prevent an exit.
  RunEventHandler recorder(std::function<void(RunEvent&)> also = {}) {
    return [this, also](const AppHandle&, RunEvent& event) {
      log_.push_back("app " + text(event));
      if (also) also(event);
    };
  }
  Log log_;
};

// The expected order is: setup, then Ready. For each event, the app's handler runs before the
// plug-ins in their order. The exit request comes before Exit, both carrying code 3. log_ is
// cleared first to drop the initialisation lines from the build.
TEST_F(Lifecycle, RunsSetupThenReadyAndEndsWithTheExitCode) {
  int setups = 0;
  App app = build([&](Builder& b) {
    b.setup([&](App& running) -> result<void> {
      ++setups;
      log_.push_back("setup");
      if (auto window = running.handle().window_builder("main", start_page()).build(); !window) {
        return std::unexpected(window.error());
      }
      return {};
    });
  });
  headless::Harness harness(app.handle());
  log_.clear();
  // The third argument runs inside the loop after setup, so the window made in setup already
  // exists.
  int code = harness.run(app, recorder(), [&] {
    EXPECT_TRUE(app.handle().window("main").has_value());
    harness.exit(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(setups, 1);
  const Log expected = {"setup",
                        "app ready",
                        "first ready",
                        "second ready",
                        "app exit-requested 3",
                        "first exit-requested 3",
                        "second exit-requested 3",
                        "app exit 3",
                        "first exit 3",
                        "second exit 3"};
  EXPECT_EQ(log_, expected);
}

// The first exit request is prevented, so exit(1) leaves no quit code. The worker's exit(7) is
// posted and heard only on the next pump. Not prevented, it ends the run with 7 after two
// requests.
TEST_F(Lifecycle, TheHandlerMayPreventAnExitRequest) {
  App app = build();
  headless::Harness harness(app.handle());
  int requests = 0;
  int code = harness.run(app, recorder([&](RunEvent& event) {
                           if (event.kind == RunEvent::Kind::ExitRequested && requests++ == 0) {
                             event.prevent_exit();
                           }
                         }),
                         [&] {
                           harness.exit(1);
                           EXPECT_FALSE(harness.backend().quit_code().has_value());
                           // From a worker: posted, and heard when the loop turns.
                           std::thread([handle = app.handle()] { handle.exit(7); }).join();
                           harness.pump();
                         });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(requests, 2);
}

// Closing the only window raises an exit request without a code. The run then returns 0.
TEST_F(Lifecycle, ClosingTheLastWindowAsksToExit) {
  App app = build([](Builder& b) {
    b.setup([](App& running) -> result<void> {
      if (!running.handle().window_builder("p-1", start_page()).build()) return fail("no window");
      return {};
    });
  });
  headless::Harness harness(app.handle());
  int code = harness.run(app, recorder(), [&] { harness.request_close("p-1"); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(std::find(log_.begin(), log_.end(), "app exit-requested none"), log_.end());
}

// Reopen reports whether windows are visible: "none" before "main" is opened, and "visible" after.
// The menu choice reaches the on_menu_event handler with its id.
TEST_F(Lifecycle, ReopenAndMenuChoicesReachTheirHandlers) {
  App app = build();
  headless::Harness harness(app.handle());
  std::vector<std::string> chosen;
  app.handle().on_menu_event([&](AppHandle, std::string_view id) { chosen.emplace_back(id); });
  harness.run(app, recorder(), [&] {
    harness.reopen();
    ASSERT_TRUE(app.handle().window_builder("main", start_page()).build());
    harness.reopen();
    harness.menu_choice("yenile");
    harness.exit(0);
  });
  EXPECT_NE(std::find(log_.begin(), log_.end(), "app reopen none"), log_.end());
  EXPECT_NE(std::find(log_.begin(), log_.end(), "app reopen visible"), log_.end());
  EXPECT_EQ(chosen, std::vector<std::string>{"yenile"});
}

// Listeners of one event run in the order they were added, each with the emitted payload. The
// "other" listener never runs. An emit on the main thread runs listeners at once. One from a
// worker waits for the loop to pump, and the listener checks it runs on the main thread.
TEST_F(Lifecycle, ListenersRunOnTheMainThreadInOrderWithTheirOwnPayload) {
  App app = build();
  headless::Harness harness(app.handle());
  AppHandle handle = app.handle();
  std::vector<std::string> heard;
  const auto main_thread = std::this_thread::get_id();
  handle.listen("deep-link://new-url", [&](std::string_view payload) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    heard.push_back("first " + std::string(payload));
  });
  handle.listen("deep-link://new-url", [&](std::string_view payload) {
    heard.push_back("second " + std::string(payload));
  });
  handle.listen("other", [&](std::string_view) { heard.push_back("other"); });

  handle.emit("deep-link://new-url", R"(["korvanta://a"])");
  EXPECT_EQ(heard.size(), 2u) << "emitted on the main thread: at once";

  std::thread([handle] { handle.emit("deep-link://new-url", R"(["korvanta://b"])"); }).join();
  EXPECT_EQ(heard.size(), 2u) << "emitted from a worker: waits for the main thread";
  harness.pump();
  const std::vector<std::string> expected = {
      R"(first ["korvanta://a"])", R"(second ["korvanta://a"])", R"(first ["korvanta://b"])",
      R"(second ["korvanta://b"])"};
  EXPECT_EQ(heard, expected);
}

// Each platform query is answered by the backend's current settings. There is no downloads folder
// until one is set, and one 1920x1080 monitor until others are given. from_worker makes the same
// calls from a worker thread. Opened URLs and notifications are recorded by the backend.
TEST_F(Lifecycle, PlatformServicesForwardToTheBackend) {
  App app = build();
  headless::Harness harness(app.handle());
  AppHandle handle = app.handle();
  EXPECT_FALSE(handle.downloads_dir().has_value());
  harness.backend().set_downloads_dir("/home/u/İndirilenler");
  EXPECT_EQ(handle.downloads_dir(), std::filesystem::path("/home/u/İndirilenler"));
  harness.backend().set_idle_seconds(42.5);
  EXPECT_EQ(from_worker(harness, [&] { return handle.idle_seconds(); }), 42.5);
  ASSERT_EQ(handle.monitors().size(), 1u);
  EXPECT_EQ(handle.monitors()[0].size, (Size{1920, 1080}));
  harness.backend().set_monitors(
      {Monitor{{0, 0}, {2560, 1440}, 2.0}, Monitor{{2560, 0}, {1920, 1080}, 1.0}});
  EXPECT_EQ(from_worker(harness, [&] { return handle.monitors(); }).size(), 2u);
  ASSERT_TRUE(handle.open_url("https://korvanta.example.test/"));
  ASSERT_TRUE(from_worker(harness, [&] { return handle.notify({"Başlık", "Gövde"}); }));
  EXPECT_EQ(harness.backend().opened_urls(),
            std::vector<std::string>{"https://korvanta.example.test/"});
  ASSERT_EQ(harness.backend().notifications().size(), 1u);
  EXPECT_EQ(harness.backend().notifications()[0].title, "Başlık");
  EXPECT_EQ(harness.backend().notifications()[0].body, "Gövde");
}

// A setup hook that fails ends the process when run starts, with the hook's message inside the
// expected text.
TEST(LifecycleDeathTest, ASetupHookErrorIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Builder builder;
        builder.setup([](App&) -> result<void> { return fail("no settings"); });
        auto app = builder.build(app_context({}));
        app->run([](const AppHandle&, RunEvent&) {});
      },
      "Failed to setup app: error encountered during setup hook: no settings");
}

// Prints the plug-ins' clean-up so that the dying process shows its order.
class CleanupPlugin : public Plugin {
 public:
  // Prints only on the Exit event and flushes at once, so its line is on stderr before the process
  // ends and the death test can match it.
  explicit CleanupPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void on_run_event(const AppHandle&, const RunEvent& event) override {
    if (event.kind != RunEvent::Kind::Exit) return;
    std::fprintf(stderr, "cleanup %s %d\n", name_.c_str(), event.exit_code.value_or(-1));
    std::fflush(stderr);
  }

 private:
  std::string name_;
};

// A restart requested from a spawned worker runs each plug-in's Exit handling in registration
// order, with exit_code 2147483647. The process then relaunches and exits 0 instead of returning
// from run.
TEST(LifecycleDeathTest, RestartFromAWorkerCleansUpRelaunchesAndExitsZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Builder builder;
        builder.plugin(std::make_unique<CleanupPlugin>("window-state"))
            .plugin(std::make_unique<CleanupPlugin>("single-instance"));
        auto app = builder.build(app_context({}));
        headless::Harness harness(app->handle());
        harness.run(
            *app, [](const AppHandle&, RunEvent&) {},
            [&] {
              app->handle().spawn([handle = app->handle()] { handle.restart(); });
              // Turns the loop until the backend records a quit code, so the worker's restart gets
              // processed.
              harness.pump_until([&] { return harness.backend().quit_code().has_value(); });
            });
        std::fprintf(stderr, "run returned\n");  // never: the process relaunches and exits
      },
      ::testing::ExitedWithCode(0),
      "cleanup window-state 2147483647\ncleanup single-instance 2147483647\nheadless relaunch: ");
}

// Without a running loop, restart still runs the plug-ins' Exit handling before relaunching and
// exiting 0.
TEST(LifecycleDeathTest, RestartWithoutALoopRelaunchesAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Builder builder;
        builder.plugin(std::make_unique<CleanupPlugin>("single-instance"));
        auto app = builder.build(app_context({}));
        app->handle().restart();
      },
      ::testing::ExitedWithCode(0), "cleanup single-instance 2147483647\nheadless relaunch: ");
}

}  // namespace
}  // namespace shell::test
