// One in-memory window: every operation lands in the backend's record of it.
#pragma once

#include "shell/headless.hpp"

namespace shell::headless {

// Holds its backend by reference, so the backend must outlive every window it created.
class HeadlessWindow final : public detail::BackendWindow {
 public:
  HeadlessWindow(HeadlessBackend& backend, WindowBuilder::Options options);
  ~HeadlessWindow() override;

  const WindowBuilder::Options& options() const { return options_; }
  const std::string& label() const { return options_.label; }

  void show() override;
  void hide() override;
  void minimize() override;
  void unminimize() override;
  void maximize() override;
  void unmaximize() override;
  void focus() override;
  void set_fullscreen(bool on) override;
  void set_decorations(bool on) override;
  void request_close() override;
  void destroy() override;

  bool is_focused() const override;
  bool is_fullscreen() const override;
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  bool is_decorated() const override;

  Size inner_size() const override;
  Position outer_position() const override;
  void set_inner_size(Size size) override;
  void set_position(Position position) override;
  // Fixed at 1.0 whatever scale the monitors report.
  double scale_factor() const override { return 1.0; }

  std::optional<std::string> uri() const override;
  result<void> eval(const std::string& script) override;
  result<void> navigate(const std::string& url) override;
  result<void> set_zoom(double factor) override;

 private:
  // A copy of the backend's record for this label.
  WindowRecord snapshot() const;
  // Logs the call name in the record's calls, then applies how.
  void change(const char* call, const std::function<void(WindowRecord&)>& how);
  // Events that the window's own operations cause arrive later, as a real window's do.
  void post_event(WindowEvent event);
  // Clears focus and posts Unfocused only when the window had focus.
  void lose_focus_later();

  HeadlessBackend& backend_;
  // Its label keys every lookup in the backend's records and live_.
  WindowBuilder::Options options_;
};

}  // namespace shell::headless
