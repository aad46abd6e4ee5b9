// The window table: creation, lookups and the backend's window reports.
#include "shell/detail/core.hpp"

namespace shell::detail {

result<Window> Core::create_window(WindowBuilder::Options options) {
  if (options.label.empty()) return fail("a window needs a label");
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.contains(options.label)) {
      return fail("a window with label `" + options.label + "` already exists");
    }
  }
  auto window = std::make_shared<WindowCore>(weak_from_this(), std::move(options));
  auto native = backend_->create_window(window->options());
  if (!native) return std::unexpected(native.error());
  if (!*native) return fail("the backend made no window for `" + window->label() + "`");
  window->set_native(std::move(*native));
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(window->label(), window);
  }
  Window handle(window);
  // Plug-ins see the window before anyone else does (window state restores its geometry).
  for (const auto& plugin : plugins_) plugin->on_window_created(handle);
  if (window->options().visible && window->native()) window->native()->show();
  return handle;
}

std::optional<Window> Core::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return Window(it->second);
}

std::vector<Window> Core::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<Window> out;
  out.reserve(windows_.size());
  for (const auto& [label, window] : windows_) out.emplace_back(window);
  return out;
}

void Core::window_event(const std::string& label, WindowEvent& event) {
  std::shared_ptr<WindowCore> window;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    window = it->second;
  }
  Window handle(window);
  for (const auto& plugin : plugins_) plugin->on_window_event(handle, event);
  for (const auto& handler : window_event_handlers_) handler(handle, event);

  if (event.kind == WindowEvent::Kind::CloseRequested && !event.close_prevented()) {
    destroy_window(window);
  } else if (event.kind == WindowEvent::Kind::Destroyed) {
    bool last = false;
    {
      std::lock_guard lock(windows_mutex_);
      windows_.erase(label);
      last = windows_.empty();
    }
    // The report may come from inside the native window's own destroy(): it is released on a
    // later turn of the loop, never under its own feet. Handles fail from now on.
    if (std::shared_ptr<BackendWindow> released = window->take_native()) {
      backend_->post([released] {});
    }
    // Closing the last window asks to end the application; the run-event handler may keep it.
    if (last && loop_running_) request_exit(std::nullopt);
  }
}

void Core::destroy_window(const std::shared_ptr<WindowCore>& window) {
  if (BackendWindow* native = window->native()) native->destroy();
}

}  // namespace shell::detail
