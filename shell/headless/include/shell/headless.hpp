// The headless backend: windows, menus and platform services held in memory, and a harness
// through which a unit test plays the user and the platform.
//
// The thread that creates the backend (the test's thread) is the main thread. Work posted to
// it from other threads waits in a queue until the test pumps it, so a test decides exactly
// when it runs: a window operation from a worker blocks that worker until the next pump().
//
//   shell::Builder builder;                      // make_backend() is the headless one here
//   auto app = builder.invoke_handler(...).build(context);
//   shell::headless::Harness harness(app->handle());
//   int code = harness.run(*app, on_run_event, [&] {  // setup hook and Ready have run
//     auto reply = harness.invoke_and_wait("main", "rozet", {{"sayi", 3}});
//     harness.request_close("main");
//     EXPECT_TRUE(harness.window("main")->visible);
//     harness.exit(0);
//   });
//
// Without run(), the test thread is still the main thread: build windows, simulate and pump().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/detail/backend.hpp"
#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/menu.hpp"
#include "shell/window.hpp"

namespace shell::headless {

// What the backend knows about one window; kept after the window is destroyed.
struct WindowRecord {
  std::string label;
  std::string url;  // app pages as "app://localhost/<path>"
  std::string title;
  Size size;                     // inner size
  std::optional<Size> min_size;  // from the builder
  Position position;             // centred windows on the first monitor
  bool centered = false;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool destroyed = false;
  bool drag_drop_handler = true;
  double zoom = 1.0;
  std::vector<std::string> scripts;  // eval()'d, in order
  // Native operations in the order they came: "show", "hide", "minimize", "unminimize",
  // "maximize", "unmaximize", "focus", "fullscreen:on|off", "decorations:on|off",
  // "request_close", "destroy", "set_inner_size", "set_position", "navigate", "set_zoom".
  std::vector<std::string> calls;
};

struct LaunchRecord {
  std::filesystem::path program;
  std::vector<std::string> args;
};

class HeadlessWindow;

class HeadlessBackend final : public detail::Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // detail::Backend
  result<void> attach(detail::Core& core) override;
  bool on_main_thread() const override;
  void post(std::function<void()> fn) override;
  int run(std::function<void()> ready) override;
  void quit(int code) override;
  result<std::unique_ptr<detail::BackendWindow>> create_window(
      const WindowBuilder::Options& options) override;
  result<void> set_menu(const Menu& menu) override;
  std::vector<Monitor> monitors() const override;
  result<void> open_uri(const std::string& uri) override;
  result<void> notify(const Notification& notification) override;
  result<void> set_badge(std::optional<std::int64_t> count) override;
  double idle_seconds() override;
  std::optional<std::filesystem::path> downloads_dir() override;
  // Records the launch and prints "headless relaunch: <program> <args...>" on stderr, so a
  // death test of a restart can see it; starts nothing.
  result<void> launch_detached(const std::filesystem::path& program,
                               const std::vector<std::string>& args) override;

  // The main-thread queue. pump() runs what is queued, including what those tasks queue,
  // and answers how many ran. Main thread only.
  std::size_t pump();
  // Pumps until `done` holds or `timeout` passes, sleeping while the queue is empty.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Runs inside run(), after `ready`, instead of waiting for quit(): the test's body plays
  // inside the loop. When it returns without a quit, the loop ends with code 0.
  void set_driver(std::function<void()> body);
  bool running() const;
  std::optional<int> quit_code() const;

  // Records (any thread).
  std::optional<WindowRecord> record(const std::string& label) const;
  std::vector<std::string> labels() const;  // every window ever created, in creation order
  std::vector<std::optional<std::int64_t>> badge_history() const;
  std::vector<Notification> notifications() const;
  std::vector<std::string> opened_urls() const;
  std::optional<Menu> menu() const;
  std::vector<LaunchRecord> launches() const;

  // Platform settings (any thread).
  void set_monitors(std::vector<Monitor> monitors);
  void set_idle_seconds(double seconds);
  void set_downloads_dir(std::optional<std::filesystem::path> dir);
  void fail_window_creation(std::optional<std::string> message);  // next create_window fails

  // Main thread: the backend's view of one live window, null when there is none.
  HeadlessWindow* live_window(const std::string& label) const;
  detail::Core* core() const { return core_; }

 private:
  friend class HeadlessWindow;
  friend class Harness;
  void update(const std::string& label, const std::function<void(WindowRecord&)>& change);
  void report(const std::string& label, WindowEvent event);  // to the core, main thread
  // Moves focus to `label`, reporting the changes now (the user did it) or later (the app did).
  void focus_only(const std::string& label, bool report_now);

  detail::Core* core_ = nullptr;
  std::thread::id main_thread_;

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> quit_code_;
  bool running_ = false;
  std::function<void()> driver_;

  mutable std::mutex records_mutex_;
  std::map<std::string, WindowRecord> records_;
  std::vector<std::string> order_;
  std::map<std::string, HeadlessWindow*> live_;  // main thread only
  std::vector<std::optional<std::int64_t>> badges_;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_;
  std::optional<Menu> menu_;
  std::vector<LaunchRecord> launches_;
  std::vector<Monitor> monitors_;
  double idle_seconds_ = 0;
  std::optional<std::filesystem::path> downloads_dir_;
  std::optional<std::string> creation_failure_;
};

// A page call's answer as the page would get it.
struct InvokeOutcome {
  bool ok = false;
  Json value;  // the reply, or the refusal text as a JSON string
  std::string error() const {
    return ok || !value.is_string() ? std::string() : value.get<std::string>();
  }
};

// A call in flight; the reply may come later and from any thread.
class PendingInvoke {
 public:
  bool done() const;
  std::optional<InvokeOutcome> outcome() const;
  // How often the page was answered: more than once would be a fault of the shell.
  std::size_t reply_count() const;

 private:
  friend class Harness;
  void settle(bool ok, Json value);
  mutable std::mutex mutex_;
  std::optional<InvokeOutcome> outcome_;
  std::size_t replies_ = 0;
};

struct DownloadOutcome {
  bool allowed = false;  // what the hook answered for the request (true without a hook)
  std::filesystem::path destination;  // after the hook
  bool finished_reported = false;
};

// The test's hands on a headless application.
class Harness {
 public:
  // Finds the headless backend under `app`; aborts when the application has another backend.
  explicit Harness(AppHandle app);

  HeadlessBackend& backend() const { return *backend_; }
  const AppHandle& app() const { return app_; }

  // The loop.
  std::size_t pump() { return backend_->pump(); }
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return backend_->pump_until(done, timeout);
  }
  // Runs `app` as App::run does; `body` plays inside the loop after the setup hook and Ready.
  int run(App& app, RunEventHandler handler, std::function<void()> body = {});

  // The user and the platform (main thread).
  void request_close(const std::string& label);  // the close button
  void focus(const std::string& label);          // the user focuses it; others lose focus
  void blur(const std::string& label);
  void minimize(const std::string& label);
  void move(const std::string& label, Position position);
  void resize(const std::string& label, Size size);
  // A page call from the window's web view; `page_url` defaults to the window's current URL.
  std::shared_ptr<PendingInvoke> invoke(const std::string& label, std::string command,
                                        Json args = Json::object(),
                                        std::optional<std::string> page_url = std::nullopt);
  // Pumps until the call is answered (or the timeout passes).
  std::optional<InvokeOutcome> invoke_and_wait(
      const std::string& label, std::string command, Json args = Json::object(),
      std::optional<std::string> page_url = std::nullopt,
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // A navigation in the page: the hook's answer (true without a hook); allowed ones change the
  // recorded URL.
  bool navigate(const std::string& label, const web::Url& url);
  // A new-window request from the page: the hook's answer (Allow without a hook).
  NewWindowResponse new_window(const std::string& label, const web::Url& url,
                               NewWindowFeatures features = {});
  // A download: Requested with `proposed` (the hook may change it); when allowed, Finished
  // with the destination and `success`.
  DownloadOutcome download(const std::string& label, const web::Url& url,
                           std::filesystem::path proposed, bool success = true);
  void menu_choice(std::string_view id);
  void reopen();        // has_visible_windows from the records
  void exit(int code);  // AppHandle::exit

  // Records.
  std::optional<WindowRecord> window(const std::string& label) const {
    return backend_->record(label);
  }
  std::optional<std::string> focused_window() const;

 private:
  AppHandle app_;
  HeadlessBackend* backend_;
};

}  // namespace shell::headless
