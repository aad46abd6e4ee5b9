// What a backend (GTK, headless) provides to the shell's core. Application code never sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell::detail {

class Core;

// One native window and its web view. Called on the main thread only.
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void focus() = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void request_close() = 0;  // as the close button: raises CloseRequested
  // Closes without asking. The backend then reports Destroyed (at once or later); the core
  // drops this object only after that report, and never from inside one of its calls.
  virtual void destroy() = 0;

  virtual bool is_focused() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_decorated() const = 0;

  virtual Size inner_size() const = 0;
  virtual Position outer_position() const = 0;
  virtual void set_inner_size(Size size) = 0;
  virtual void set_position(Position position) = 0;
  virtual double scale_factor() const = 0;

  virtual std::optional<std::string> uri() const = 0;  // the top page's URI
  virtual result<void> eval(const std::string& script) = 0;
  virtual result<void> navigate(const std::string& url) = 0;
  virtual result<void> set_zoom(double factor) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once by the core when the application is built, after the plug-ins initialised.
  virtual result<void> attach(Core& core) = 0;
  virtual bool on_main_thread() const = 0;
  virtual void post(std::function<void()> fn) = 0;  // runs on the main thread, in order
  // Runs the event loop on the calling thread until quit(); `ready` runs once at its start.
  virtual int run(std::function<void()> ready) = 0;
  virtual void quit(int code) = 0;

  // Creates the window hidden; the core shows it after the plug-ins' on_window_created.
  virtual result<std::unique_ptr<BackendWindow>> create_window(
      const WindowBuilder::Options& options) = 0;
  virtual result<void> set_menu(const Menu& menu) = 0;
  virtual std::vector<Monitor> monitors() const = 0;

  // Platform services.
  virtual result<void> open_uri(const std::string& uri) = 0;
  virtual result<void> notify(const Notification& notification) = 0;
  virtual result<void> set_badge(std::optional<std::int64_t> count) = 0;
  virtual double idle_seconds() = 0;
  virtual std::optional<std::filesystem::path> downloads_dir() = 0;

  // Starts `program` with `args` in a session of its own and does not wait for it (a restart's
  // new copy). The default spawns the process; a backend for tests may record it instead.
  virtual result<void> launch_detached(const std::filesystem::path& program,
                                       const std::vector<std::string>& args);
};

// Defined by the backend library linked into the program.
std::unique_ptr<Backend> make_backend();

}  // namespace shell::detail
