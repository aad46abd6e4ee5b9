// The application: a builder, the built application with its event loop, and handles on it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell {

class App;
class Plugin;
struct Invoke;
namespace detail {
class Backend;
class Core;
}  // namespace detail

struct Notification {
  std::string title;
  std::optional<std::string> body;
};

// A handle on the running application: cheap to copy, usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  WindowBuilder window_builder(std::string label, WindowUrl url) const;

  // Managed state, found by its type; aborts when T was never managed.
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_ptr(typeid(T)));
  }
  // A registered plug-in by its type, or nullptr.
  template <class P>
  P* plugin() const {
    return static_cast<P*>(plugin_ptr(typeid(P)));
  }

  const Context& context() const;
  const PackageInfo& package() const { return context().package; }
  const Config& config() const { return context().config; }

  result<void> set_menu(Menu menu) const;
  void on_menu_event(std::function<void(AppHandle, std::string_view id)> handler) const;

  // App-wide events with JSON payloads. Native listeners run on the main thread, in the order
  // they were added; emit from another thread is posted to the main thread.
  void listen(std::string event, std::function<void(std::string_view payload)> handler) const;
  void emit(std::string event, std::string payload) const;

  // The asynchronous runtime: `task` runs on a worker thread; nothing waits for it.
  void spawn(std::function<void()> task) const;
  // Runs `fn` on the main thread: at once when already there, else posted (not awaited).
  void post(std::function<void()> fn) const;
  bool on_main_thread() const;

  // Ends the event loop with `code` (the run-event handler hears an exit request first).
  void exit(int code) const;
  // Ends the event loop, releases what the plug-ins hold, starts the application again and
  // exits this process with status 0. Off the main thread it blocks its thread for good.
  [[noreturn]] void restart() const;

  // Platform services.
  std::optional<std::filesystem::path> downloads_dir() const;
  result<void> open_url(const std::string& url) const;  // the system's default handler
  result<void> notify(const Notification& notification) const;
  double idle_seconds() const;  // since the user's last input; 0 when unknown
  std::vector<Monitor> monitors() const;

  const std::shared_ptr<detail::Core>& core() const { return core_; }

 private:
  void* state_ptr(std::type_index type) const;
  void* plugin_ptr(std::type_index type) const;
  std::shared_ptr<detail::Core> core_;
};

// What outlives a call but must not keep the application alive (a plug-in, which the
// application owns; a task on a thread of its own) holds this and asks for the handle each time.
class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  explicit WeakAppHandle(const AppHandle& app) : core_(app.core()) {}

  // The application, or nullopt once it is gone (or when there never was one).
  std::optional<AppHandle> lock() const {
    if (auto core = core_.lock()) return AppHandle(std::move(core));
    return std::nullopt;
  }

 private:
  std::weak_ptr<detail::Core> core_;
};

using InvokeHandler = std::function<bool(Invoke)>;  // false: not handled
using SetupHook = std::function<result<void>(App&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

class Builder {
 public:
  Builder();  // on the backend linked into the program
  explicit Builder(std::unique_ptr<detail::Backend> backend);
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  // Plug-ins initialise in registration order when the application is built.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Managed state is built in place (states hold mutexes) and found later by its type.
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    auto owned = std::make_shared<T>(std::forward<Args>(args)...);
    return manage_erased(typeid(T), std::shared_ptr<void>(owned, owned.get()));
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);

  result<App> build(Context context);

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<detail::Core> core_;
};

class App {
 public:
  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  AppHandle handle() const { return AppHandle(core_); }

  // Runs the event loop on the calling (main) thread; the setup hook runs once when it is
  // ready. Returns the loop's exit code; after a restart request the process never returns.
  int run(RunEventHandler handler);

 private:
  std::shared_ptr<detail::Core> core_;
};

}  // namespace shell
