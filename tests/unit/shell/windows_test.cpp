// Window handles on the headless backend, from the main thread and from workers.
#include "shell/plugin.hpp"
#include "test_support.hpp"

namespace shell::test {
namespace {

// Notes what it sees, to check the order of creation, events and showing.
class WatchPlugin : public Plugin {
 public:
  // Keeps a reference to the fixture's log_. The fixture declares log_ before app_, so log_ is
  // destroyed after the app that owns this plugin.
  explicit WatchPlugin(std::vector<std::string>& log) : log_(log) {}
  std::string_view name() const override { return "watch"; }
  // value_or(true) logs a window whose visibility cannot be read as visible, so only a real false
  // yields " hidden".
  void on_window_created(const Window& window) override {
    log_.push_back("created " + window.label() +
                   (window.is_visible().value_or(true) ? " visible" : " hidden"));
  }
  void on_window_event(const Window& window, WindowEvent& event) override {
    // The kind is logged as its enum number, which tests compare against a static_cast of the
    // expected Kind.
    log_.push_back("plugin " + window.label() + " " + std::to_string(static_cast<int>(event.kind)));
  }

 private:
  std::vector<std::string>& log_;
};

// Gives the word used in events_; "?" is returned only for a value outside the listed kinds.
std::string kind(WindowEvent::Kind k) {
  switch (k) {
    case WindowEvent::Kind::CloseRequested:
      return "close-requested";
    case WindowEvent::Kind::Destroyed:
      return "destroyed";
    case WindowEvent::Kind::Focused:
      return "focused";
    case WindowEvent::Kind::Unfocused:
      return "unfocused";
    case WindowEvent::Kind::Moved:
      return "moved";
    case WindowEvent::Kind::Resized:
      return "resized";
  }
  return "?";
}

class Windows : public ::testing::Test {
 protected:
  // Builds the app with the watching plugin and a window-event handler that records every event
  // and vetoes close requests for "main" only. The harness is made from the built app's handle, so
  // app_ must be set first.
  void SetUp() override {
    Builder builder;
    builder.plugin(std::make_unique<WatchPlugin>(log_))
        .on_window_event([this](const Window& window, WindowEvent& event) {
          events_.push_back(window.label() + " " + kind(event.kind));
          if (event.kind == WindowEvent::Kind::CloseRequested && window.label() == "main") {
            event.prevent_close();
          }
        });
    auto built = builder.build(app_context({}));
    ASSERT_TRUE(built.has_value());
    app_.emplace(std::move(*built));
    harness_.emplace(app_->handle());
  }

  // EXPECT rather than ASSERT lets the test go on with the failure noted, but the dereference
  // still needs the window to exist.
  Window make(const std::string& label, WindowUrl page = start_page()) {
    auto window = app_->handle().window_builder(label, std::move(page)).build();
    EXPECT_TRUE(window.has_value()) << label;
    return *window;
  }

  std::vector<std::string> log_;
  std::vector<std::string> events_;
  std::optional<App> app_;
  std::optional<headless::Harness> harness_;
};

TEST_F(Windows, BuildsFromTheBuilderAndShowsAfterThePlugins) {
  auto window = app_->handle()
                    .window_builder("main", start_page())
                    .title("Korvanta")
                    .inner_size(1200, 800)
                    .min_inner_size(800, 600)
                    .center()
                    .build();
  ASSERT_TRUE(window.has_value());
  // The harness record holds what the backend was asked to do, so these checks read the settings
  // the builder passed down.
  auto record = harness_->window("main");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->url, "app://localhost/index.html");
  EXPECT_EQ(record->title, "Korvanta");
  EXPECT_EQ(record->size, (Size{1200, 800}));
  EXPECT_EQ(record->min_size, (Size{800, 600}));
  EXPECT_TRUE(record->centered);
  EXPECT_EQ(record->position, (Position{360, 140}));
  EXPECT_TRUE(record->visible);
  ASSERT_FALSE(log_.empty());
  // The plugin saw "main" while it was still hidden, although the record ends visible; this shows
  // the window is shown only after plugins ran.
  EXPECT_EQ(log_.front(), "created main hidden");

  // visible(false) keeps the window hidden after build, and the record shows the panel page's full
  // address.
  auto hidden = app_->handle().window_builder("p-1", panel_page("/a")).visible(false).build();
  ASSERT_TRUE(hidden.has_value());
  EXPECT_FALSE(harness_->window("p-1")->visible);
  EXPECT_EQ(harness_->window("p-1")->url, "https://panel.example.test/a");
}

TEST_F(Windows, RefusesALabelInUseAndReportsBackendFailures) {
  make("main");
  auto again = app_->handle().window_builder("main", start_page()).build();
  ASSERT_FALSE(again.has_value());
  // The second "main" is refused with this exact message.
  EXPECT_EQ(again.error().message, "a window with label `main` already exists");

  // From here the headless backend fails window creation. build must return the backend's message
  // unchanged and leave the label unregistered.
  harness_->backend().fail_window_creation("no display");
  auto failed = app_->handle().window_builder("p-1", start_page()).build();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "no display");
  EXPECT_FALSE(app_->handle().window("p-1").has_value());
}

// One table of operations, played once on the main thread and once from a worker.
struct Operation {
  const char* name;
  // Runs one operation through the public Window API.
  std::function<result<void>(const Window&)> act;
  // Checks the backend record after the operation has been applied.
  std::function<bool(const headless::WindowRecord&)> holds;
};

// Order matters because the checks after each loop read the state that later entries leave. Focus
// is the last state change, fullscreen stays on, size ends at 640 by 480, position at 10,20, and
// navigate leaves the panel URL. minimize runs before unminimize so each check sees its own
// effect.
std::vector<Operation> operations() {
  return {
      {"hide", [](const Window& w) { return w.hide(); },
       [](const headless::WindowRecord& r) { return !r.visible; }},
      {"show", [](const Window& w) { return w.show(); },
       [](const headless::WindowRecord& r) { return r.visible; }},
      {"minimize", [](const Window& w) { return w.minimize(); },
       [](const headless::WindowRecord& r) { return r.minimized; }},
      {"unminimize", [](const Window& w) { return w.unminimize(); },
       [](const headless::WindowRecord& r) { return !r.minimized; }},
      {"maximize", [](const Window& w) { return w.maximize(); },
       [](const headless::WindowRecord& r) { return r.maximized; }},
      {"fullscreen", [](const Window& w) { return w.set_fullscreen(true); },
       [](const headless::WindowRecord& r) { return r.fullscreen; }},
      {"no decorations", [](const Window& w) { return w.set_decorations(false); },
       [](const headless::WindowRecord& r) { return !r.decorated; }},
      {"focus", [](const Window& w) { return w.set_focus(); },
       [](const headless::WindowRecord& r) { return r.focused; }},
      {"zoom", [](const Window& w) { return w.set_zoom(1.25); },
       [](const headless::WindowRecord& r) { return r.zoom == 1.25; }},
      {"eval", [](const Window& w) { return w.eval("1 + 1"); },
       [](const headless::WindowRecord& r) {
         // Only the latest script is compared, since scripts keeps every eval the window received.
         return !r.scripts.empty() && r.scripts.back() == "1 + 1";
       }},
      {"navigate",
       [](const Window& w) { return w.navigate(url("https://panel.example.test/next")); },
       [](const headless::WindowRecord& r) { return r.url == "https://panel.example.test/next"; }},
      {"resize",
       [](const Window& w) {
         return w.set_inner_size(Size{640, 480});
       },
       [](const headless::WindowRecord& r) {
         return r.size == Size{640, 480};
       }},
      {"move",
       [](const Window& w) {
         return w.set_position(Position{10, 20});
       },
       [](const headless::WindowRecord& r) {
         return r.position == Position{10, 20};
       }},
  };
}

TEST_F(Windows, OperationsFromTheMainThread) {
  Window window = make("main");
  for (const Operation& op : operations()) {
    auto done = op.act(window);
    ASSERT_TRUE(done.has_value()) << op.name << ": " << done.error().message;
    // Pumping lets work the call queued reach the backend before the record is checked.
    harness_->pump();
    EXPECT_TRUE(op.holds(*harness_->window("main"))) << op.name;
  }
  // These getters read back the state left by the last matching operations in the table.
  EXPECT_EQ(window.is_focused(), true);
  EXPECT_EQ(window.is_fullscreen(), true);
  EXPECT_EQ(window.inner_size(), (Size{640, 480}));
  EXPECT_EQ(window.outer_position(), (Position{10, 20}));
  EXPECT_EQ(window.url()->href(), "https://panel.example.test/next");
  // The headless backend reports scale 1.0 and a single webview labelled like its window.
  EXPECT_EQ(window.scale_factor(), 1.0);
  EXPECT_EQ(window.webview_labels(), std::vector<std::string>{"main"});
}

TEST_F(Windows, OperationsFromAWorkerWaitForTheMainThread) {
  Window window = make("main");
  for (const Operation& op : operations()) {
    // The worker writes done and finished. done is read only after join, which orders the worker's
    // writes before the read.
    std::atomic<bool> finished = false;
    result<void> done;
    std::thread worker([&] {
      done = op.act(window);
      finished = true;
    });
    // Nothing happens until the test, as the main loop, pumps (eval alone does not wait).
    if (std::string_view(op.name) != "eval") {
      // 20 ms gives a call that does not wait time to finish, so one still unfinished is waiting
      // for the main thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(finished.load()) << op.name;
    }
    // The test acts as the main loop here, pumping until the worker's call returns.
    harness_->pump_until([&] { return finished.load(); });
    worker.join();
    // One more pump lets effects queued by a call that did not wait, such as eval, reach the
    // record before holds checks it.
    harness_->pump();
    ASSERT_TRUE(done.has_value()) << op.name << ": " << done.error().message;
    EXPECT_TRUE(op.holds(*harness_->window("main"))) << op.name;
  }
  // from_worker takes the harness so that reads and, below, a window build can be tried from
  // another thread.
  EXPECT_EQ(from_worker(*harness_, [&] { return window.is_focused(); }), true);
  EXPECT_EQ(from_worker(*harness_, [&] { return window.inner_size(); }), (Size{640, 480}));
  EXPECT_EQ(from_worker(*harness_, [&] { return window.url(); })->href(),
            "https://panel.example.test/next");
  auto built = from_worker(
      *harness_, [&] { return app_->handle().window_builder("p-1", panel_page()).build(); });
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(harness_->window("p-1")->visible);
}

TEST_F(Windows, ClosingDestroysUnlessPreventedAndHandlesThenFail) {
  Window main = make("main");
  Window extra = make("p-1", panel_page());
  // request_close goes through SetUp's handler, which calls prevent_close for this label.
  harness_->request_close("main");  // the application keeps "main"
  EXPECT_TRUE(app_->handle().window("main").has_value());

  ASSERT_TRUE(extra.close().has_value());  // a close request, as the close button makes
  EXPECT_TRUE(app_->handle().window("p-1").has_value()) << "the request arrives on a later turn";
  // The pump delivers the queued request. With no veto for "p-1", the window is destroyed and its
  // label released.
  harness_->pump();
  EXPECT_FALSE(app_->handle().window("p-1").has_value());
  EXPECT_TRUE(harness_->window("p-1")->destroyed);

  // Both close requests are heard, but only "p-1" gets a destroyed event.
  const std::vector<std::string> expected = {"main close-requested", "p-1 close-requested",
                                             "p-1 destroyed"};
  EXPECT_EQ(events_, expected);

  // Actions, getters and eval on the handle of a destroyed window all fail with the same not-found
  // message, including a call from a worker below.
  for (auto gone : {extra.show(), extra.set_focus(), extra.close()}) {
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "window not found: p-1");
  }
  EXPECT_EQ(extra.is_visible().error().message, "window not found: p-1");
  EXPECT_EQ(extra.eval("x").error().message, "window not found: p-1");
  auto from_thread = from_worker(*harness_, [&] { return extra.hide(); });
  EXPECT_EQ(from_thread.error().message, "window not found: p-1");

  // The label is free again.
  EXPECT_TRUE(app_->handle().window_builder("p-1", panel_page()).build().has_value());
  // The vetoed window is still there and still visible.
  EXPECT_TRUE(main.is_visible().value_or(false));
}

TEST_F(Windows, OneWindowHasFocusAtATimeAndPluginsHearEventsFirst) {
  make("main");
  make("p-1");
  // Clearing drops the creation lines, so log_ holds only the events below and can be compared
  // with events_ length for length.
  log_.clear();
  harness_->focus("main");
  // Focusing "p-1" takes focus from "main", which puts the unfocused event between the two focused
  // ones.
  harness_->focus("p-1");
  EXPECT_EQ(harness_->focused_window(), "p-1");
  EXPECT_FALSE(harness_->window("main")->focused);
  harness_->move("p-1", Position{5, 6});
  harness_->resize("p-1", Size{300, 200});
  const std::vector<std::string> expected = {"main focused", "main unfocused", "p-1 focused",
                                             "p-1 moved", "p-1 resized"};
  EXPECT_EQ(events_, expected);
  ASSERT_EQ(log_.size(), expected.size());
  // The plugin's first entry is main's focus event, recorded as a number.
  EXPECT_EQ(log_[0], "plugin main " + std::to_string(static_cast<int>(WindowEvent::Kind::Focused)));
  EXPECT_EQ(harness_->window("p-1")->position, (Position{5, 6}));
}

TEST_F(Windows, PageHooksAnswerTheHarness) {
  std::vector<std::string> downloads;
  // On a request, the hook rewrites the destination to /tmp/saved/ plus the file name, so
  // "/home/a.pdf" becomes "/tmp/saved/a.pdf", and allows it unless the host is
  // blocked.example.test. For any other kind it records the outcome and returns true.
  auto hook = std::make_shared<std::function<bool(const Window&, DownloadEvent&)>>(
      [&](const Window& window, DownloadEvent& event) {
        if (event.kind == DownloadEvent::Kind::Requested) {
          event.destination = "/tmp/saved/" + event.destination.filename().string();
          return event.url.hostname() != "blocked.example.test";
        }
        downloads.push_back(window.label() + " finished " + event.path->string() +
                            (event.success ? " ok" : " failed"));
        return true;
      });
  auto window =
      app_->handle()
          .window_builder("main", start_page())
          .on_navigation([](const web::Url& to) { return to.scheme() == "app"; })
          .on_new_window([](const web::Url&, NewWindowFeatures) { return NewWindowResponse::Deny; })
          .on_download(hook)
          .build();
  ASSERT_TRUE(window.has_value());

  // The navigation hook allows only the app scheme, so this https navigation is refused and the
  // record keeps the start URL.
  EXPECT_FALSE(harness_->navigate("main", url("https://elsewhere.example.test/")));
  EXPECT_EQ(harness_->window("main")->url, "app://localhost/index.html");
  EXPECT_TRUE(harness_->navigate("main", url("app://localhost/other.html")));
  EXPECT_EQ(harness_->window("main")->url, "app://localhost/other.html");
  // on_new_window denies every request, whatever the URL.
  EXPECT_EQ(harness_->new_window("main", url("https://x.example.test/")), NewWindowResponse::Deny);

  auto saved = harness_->download("main", url("https://files.example.test/a.pdf"), "/home/a.pdf");
  EXPECT_TRUE(saved.allowed);
  EXPECT_EQ(saved.destination, "/tmp/saved/a.pdf");
  auto blocked =
      harness_->download("main", url("https://blocked.example.test/b.pdf"), "/home/b.pdf");
  EXPECT_FALSE(blocked.allowed);
  // A refused download never reaches the finished branch, so downloads holds a single line.
  EXPECT_FALSE(blocked.finished_reported);
  EXPECT_EQ(downloads, std::vector<std::string>{"main finished /tmp/saved/a.pdf ok"});
}

TEST_F(Windows, BadgeGoesThroughAWindow) {
  Window window = make("main");
  ASSERT_TRUE(window.set_badge_count(3).has_value());
  ASSERT_TRUE(from_worker(*harness_, [&] { return window.set_badge_count(std::nullopt); }));
  const std::vector<std::optional<std::int64_t>> expected = {3, std::nullopt};
  // The backend records each badge call in order, including the one made from a worker.
  EXPECT_EQ(harness_->backend().badge_history(), expected);
}

}  // namespace
}  // namespace shell::test
