// The shell's shared application state. Backends report into it; handles reach it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/detail/backend.hpp"
#include "shell/detail/runtime.hpp"
#include "shell/events.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

namespace shell::detail {

// One window as the core knows it; Window handles share it.
class WindowCore {
 public:
  WindowCore(std::weak_ptr<Core> core, WindowBuilder::Options options);
  const std::string& label() const { return options_.label; }
  const WindowBuilder::Options& options() const { return options_; }
  // Null once the application is gone: a window handle does not keep the application alive.
  std::shared_ptr<Core> core() const { return core_.lock(); }

  // Main thread only: the backend window, null once destroyed.
  BackendWindow* native() const { return native_.get(); }
  void set_native(std::unique_ptr<BackendWindow> native) { native_ = std::move(native); }
  void drop_native() { native_.reset(); }
  std::unique_ptr<BackendWindow> take_native() { return std::move(native_); }

 private:
  std::weak_ptr<Core> core_;
  WindowBuilder::Options options_;
  std::unique_ptr<BackendWindow> native_;
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  explicit Core(std::unique_ptr<Backend> backend);
  ~Core();

  Backend& backend() { return *backend_; }
  Runtime& runtime() { return runtime_; }
  const Context& context() const { return *context_; }

  // The one way onto the main thread: runs `fn` there (at once when already there) and, when
  // `wait` is set, blocks for it. False when `fn` did not run (waiting) or could not be posted:
  // the backend dropped it because its loop is gone.
  bool run_on_main(std::function<void()> fn, bool wait);
  // Runs `fn` on the main thread and hands back its answer. When the loop dropped the call, a
  // result type answers an error and any other type its value-initialised value.
  template <class F>
  auto call_on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (backend_->on_main_thread()) return fn();
    std::optional<R> out;
    if (!run_on_main([&] { out.emplace(fn()); }, true) || !out) {
      if constexpr (requires { typename R::error_type; }) {
        return fail("the event loop is not running");
      } else {
        return R{};
      }
    }
    return std::move(*out);
  }

  // Builder configuration (before build).
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void add_state(std::type_index type, std::shared_ptr<void> state);
  void set_invoke_handler(InvokeHandler handler);
  void set_setup_hook(SetupHook hook);
  void add_window_event_handler(WindowEventHandler handler);
  result<void> build(Context context);  // initialises plug-ins, then attaches the backend
  int run(App& app, RunEventHandler handler);

  void* state(std::type_index type) const;
  void* plugin(std::type_index type) const;
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

  // Windows (main thread for create; lookups from any thread).
  result<Window> create_window(WindowBuilder::Options options);
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Reports from the backend, on the main thread.
  void window_event(const std::string& label, WindowEvent& event);  // Destroyed drops the window
  void run_event(RunEvent& event);
  void menu_event(std::string_view id);
  // A page's command call. `page_url` is the calling top page's URI (the local scheme for
  // embedded pages). The reply goes to `reply` exactly once.
  void invoke(const std::string& window_label, const std::string& webview_label,
              std::string_view page_url, std::string command, Json args, Reply reply);
  // The scheme that serves embedded pages, e.g. "app": pages are "app://localhost/<path>".
  static constexpr std::string_view kLocalScheme = "app";
  static constexpr std::string_view kLocalHost = "localhost";
  std::string local_url(std::string_view app_path) const;

  // Menus and events.
  result<void> set_menu(Menu menu);
  std::string next_menu_id();  // unique within this application
  void add_menu_handler(std::function<void(AppHandle, std::string_view)> handler);
  void listen(std::string event, std::function<void(std::string_view)> handler);
  void emit(std::string event, std::string payload);

  // The exit code that marks a restart's exit request; it never becomes the process's status.
  static constexpr int kRestartExitCode = 2147483647;
  // Asks the loop to end with `code`: the run-event handler hears ExitRequested first and may
  // prevent it. From another thread the request is posted.
  void exit(int code);
  [[noreturn]] void restart();
  bool restart_requested() const { return restart_requested_->load(); }
  // True between the loop's start and its end.
  bool loop_running() const { return loop_running_.load(); }

 private:
  std::unique_ptr<Backend> backend_;
  Runtime runtime_;
  std::optional<Context> context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::map<std::type_index, Plugin*> plugins_by_type_;
  InvokeHandler invoke_handler_;
  SetupHook setup_hook_;
  std::vector<WindowEventHandler> window_event_handlers_;
  RunEventHandler run_event_handler_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows_;

  mutable std::mutex handlers_mutex_;  // guards the two tables below
  std::vector<std::function<void(AppHandle, std::string_view)>> menu_handlers_;
  std::multimap<std::string, std::function<void(std::string_view)>, std::less<>> listeners_;

  // Shared with every Reply, which must not complain when a restart ends the process.
  std::shared_ptr<std::atomic<bool>> restart_requested_ =
      std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> loop_running_ = false;
  std::atomic<std::uint64_t> menu_ids_ = 0;
  std::atomic<bool> exit_delivered_ = false;  // the Exit run event goes out once
  std::atomic<bool> relaunching_ = false;     // one new copy, whoever gets there first
  bool built_ = false;
  bool ready_ran_ = false;  // main thread
  // The executable's path as the application was built: an update moves the running file away
  // (and deletes it) before the restart, so /proc/self/exe no longer names the bundle's.
  std::filesystem::path program_;

  void request_exit(std::optional<int> code);                      // main thread
  void destroy_window(const std::shared_ptr<WindowCore>& window);  // main thread
  void exit_cleanup(int code);
  [[noreturn]] void relaunch_and_exit();
};

}  // namespace shell::detail
