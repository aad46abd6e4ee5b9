#include "shell/detail/core.hpp"
#include "shell/window.hpp"

namespace shell {

WindowBuilder::WindowBuilder(std::shared_ptr<detail::Core> core, std::string label, WindowUrl url)
    : core_(std::move(core)) {
  spec_.label = std::move(label);
  spec_.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  spec_.title = std::move(title);
  return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  spec_.width = width;
  spec_.height = height;
  return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  spec_.min_width = width;
  spec_.min_height = height;
  return *this;
}

WindowBuilder& WindowBuilder::center() {
  spec_.center = true;
  return *this;
}

WindowBuilder& WindowBuilder::visible(bool on) {
  spec_.visible = on;
  return *this;
}

WindowBuilder& WindowBuilder::disable_drag_drop_handler() {
  spec_.drag_drop_handler = false;
  return *this;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
  spec_.navigation = std::move(hook);
  return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
  spec_.new_window = std::move(hook);
  return *this;
}

WindowBuilder& WindowBuilder::on_download(DownloadHook hook) {
  spec_.download = std::move(hook);
  return *this;
}

result<Window> WindowBuilder::build() {
  if (!core_) return fail("the window builder has no application");
  return core_->call_on_main([&]() -> result<Window> { return core_->create_window(spec_); });
}

}  // namespace shell
