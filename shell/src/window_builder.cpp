/*
 * Collects window options through chained setters, each of which stores into options_ and returns
 * the builder. build creates the window from them on the main thread.
 */
#include "shell/detail/core.hpp"
#include "shell/window.hpp"

namespace shell {

WindowBuilder::WindowBuilder(std::shared_ptr<detail::Core> core, std::string label, WindowUrl url)
    : core_(std::move(core)) {
  options_.label = std::move(label);
  options_.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  options_.title = std::move(title);
  return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  options_.width = width;
  options_.height = height;
  return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  options_.min_width = width;
  options_.min_height = height;
  return *this;
}

WindowBuilder& WindowBuilder::center() {
  options_.center = true;
  return *this;
}

WindowBuilder& WindowBuilder::visible(bool on) {
  options_.visible = on;
  return *this;
}

// Only clears the flag; no setter here turns it back on.
WindowBuilder& WindowBuilder::disable_drag_drop_handler() {
  options_.drag_drop_handler = false;
  return *this;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
  options_.navigation = std::move(hook);
  return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
  options_.new_window = std::move(hook);
  return *this;
}

WindowBuilder& WindowBuilder::on_download(DownloadHook hook) {
  options_.download = std::move(hook);
  return *this;
}

result<Window> WindowBuilder::build() {
  if (!core_) return fail("the window builder has no application");
  // Fails without a core. Otherwise create_window receives the collected options on the main
  // thread, and its answer is build's answer.
  return core_->call_on_main([&]() -> result<Window> { return core_->create_window(options_); });
}

}  // namespace shell
