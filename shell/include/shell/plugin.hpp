// Plug-ins: initialised in registration order when the application is built.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell {

struct Invoke;

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The plug-in's name: its member of the configuration's plug-in section, and the NAME of
  // its page commands "plugin:NAME|command".
  virtual std::string_view name() const = 0;

  // At build, before any window exists and before the backend attaches (no display, no web
  // engine yet). `config` is the plug-in's member of the plug-in section (null when it has
  // none). An error stops the build.
  virtual result<void> initialize(const AppHandle& app, const Json& config) {
    (void)app;
    (void)config;
    return {};
  }
  // Right after the shell has created a window, before it is first shown.
  virtual void on_window_created(const Window& window) { (void)window; }
  // Every window event, before the application's window-event handler.
  virtual void on_window_event(const Window& window, WindowEvent& event) {
    (void)window;
    (void)event;
  }
  // Every run event, after the application's run-event handler; on Exit, the plug-ins'
  // clean-up runs in registration order.
  virtual void on_run_event(const AppHandle& app, const RunEvent& event) {
    (void)app;
    (void)event;
  }
  // A granted "plugin:NAME|command" call; false when the plug-in has no such command.
  virtual bool handle_command(std::string_view command, Invoke& invoke) {
    (void)command;
    (void)invoke;
    return false;
  }

 protected:
  // The application the plug-in is registered with: set when the application is built, just
  // before initialize(); nullopt before that and once the application is gone. Any thread.
  std::optional<AppHandle> application() const {
    std::lock_guard lock(link_mutex_);
    return link_.lock();
  }

 private:
  friend class detail::Core;
  void link(const AppHandle& app) {
    std::lock_guard lock(link_mutex_);
    link_ = WeakAppHandle(app);
  }

  mutable std::mutex link_mutex_;
  WeakAppHandle link_;  // weak: the application owns its plug-ins
};

}  // namespace shell
