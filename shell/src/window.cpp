/*
 * Runs most of the Window handle's operations on its native window on the application's main
 * thread. on_native fails with "window not found" when the application core is gone. Otherwise it
 * hands call_on_main a lambda that checks the native window again before use. query_native adapts
 * queries that answer a plain value into result<T>. eval only posts its script and does not wait
 * for it.
 */
#include "shell/window.hpp"

#include <type_traits>

#include "shell/detail/core.hpp"

namespace shell {
namespace {

using detail::BackendWindow;
using detail::WindowCore;

std::string not_found(const WindowCore& window) {
  return "window not found: " + window.label();
}

// Runs `operation` on the window's native side on the main thread. A window that is gone
// (destroyed, or its application ended) fails instead.
template <class F>
auto on_native(const std::shared_ptr<WindowCore>& window, F operation) {
  using Answer = std::invoke_result_t<F, BackendWindow&>;
  using Out = std::conditional_t<std::is_void_v<Answer>, result<void>, Answer>;
  // Out is result<void> for an operation that answers nothing and is the operation's own answer
  // type otherwise. That lets url, navigate and set_zoom pass their answers through unchanged.
  auto core = window->core();
  if (!core) return Out(fail(not_found(*window)));
  return core->call_on_main([&]() -> Out {
    // Checked again on the main thread, because the window can be destroyed between the core check
    // and the lambda running.
    BackendWindow* native = window->native();
    if (!native) return fail(not_found(*window));
    if constexpr (std::is_void_v<Answer>) {
      operation(*native);
      return {};
    } else {
      return operation(*native);
    }
  });
}

// The same for queries that answer a plain value.
template <class T, class F>
result<T> query_native(const std::shared_ptr<WindowCore>& window, F query) {
  // Wraps a plain value, such as the bool from is_focused, in result<T> so that it fits
  // on_native's Out.
  return on_native(window, [&](BackendWindow& native) -> result<T> { return query(native); });
}

}  // namespace

const std::string& Window::label() const {
  return core_->label();
}

AppHandle Window::app() const {
  return AppHandle(core_->core());
}

result<void> Window::show() const {
  return on_native(core_, [](BackendWindow& w) { w.show(); });
}
result<void> Window::hide() const {
  return on_native(core_, [](BackendWindow& w) { w.hide(); });
}
result<void> Window::minimize() const {
  return on_native(core_, [](BackendWindow& w) { w.minimize(); });
}
result<void> Window::unminimize() const {
  return on_native(core_, [](BackendWindow& w) { w.unminimize(); });
}
result<void> Window::maximize() const {
  return on_native(core_, [](BackendWindow& w) { w.maximize(); });
}
result<void> Window::unmaximize() const {
  return on_native(core_, [](BackendWindow& w) { w.unmaximize(); });
}
result<void> Window::set_focus() const {
  return on_native(core_, [](BackendWindow& w) { w.focus(); });
}
result<void> Window::set_fullscreen(bool on) const {
  return on_native(core_, [on](BackendWindow& w) { w.set_fullscreen(on); });
}
result<void> Window::set_decorations(bool on) const {
  return on_native(core_, [on](BackendWindow& w) { w.set_decorations(on); });
}
result<void> Window::close() const {
  return on_native(core_, [](BackendWindow& w) { w.request_close(); });
}

result<bool> Window::is_focused() const {
  return query_native<bool>(core_, [](BackendWindow& w) { return w.is_focused(); });
}
result<bool> Window::is_fullscreen() const {
  return query_native<bool>(core_, [](BackendWindow& w) { return w.is_fullscreen(); });
}
result<bool> Window::is_visible() const {
  return query_native<bool>(core_, [](BackendWindow& w) { return w.is_visible(); });
}
result<bool> Window::is_minimized() const {
  return query_native<bool>(core_, [](BackendWindow& w) { return w.is_minimized(); });
}
result<bool> Window::is_maximized() const {
  return query_native<bool>(core_, [](BackendWindow& w) { return w.is_maximized(); });
}
result<bool> Window::is_decorated() const {
  return query_native<bool>(core_, [](BackendWindow& w) { return w.is_decorated(); });
}

result<Size> Window::inner_size() const {
  return query_native<Size>(core_, [](BackendWindow& w) { return w.inner_size(); });
}
result<Position> Window::outer_position() const {
  return query_native<Position>(core_, [](BackendWindow& w) { return w.outer_position(); });
}
result<void> Window::set_inner_size(Size size) const {
  return on_native(core_, [size](BackendWindow& w) { w.set_inner_size(size); });
}
result<void> Window::set_position(Position position) const {
  return on_native(core_, [position](BackendWindow& w) { w.set_position(position); });
}
result<double> Window::scale_factor() const {
  return query_native<double>(core_, [](BackendWindow& w) { return w.scale_factor(); });
}

result<web::Url> Window::url() const {
  // Captures this only for label() in the failure message. Fails while the native side reports no
  // URI, and passes on the parser's message for a URI that does not parse.
  return on_native(core_, [this](BackendWindow& w) -> result<web::Url> {
    auto uri = w.uri();
    if (!uri) return fail("window `" + label() + "` has no page yet");
    auto parsed = web::Url::parse(*uri);
    if (!parsed) return fail(parsed.error().message);
    return std::move(*parsed);
  });
}

result<void> Window::eval(std::string script) const {
  auto core = core_->core();
  // Requires both a live core and a window still registered under this label before anything is
  // posted.
  if (!core || !core->window(label())) return fail(not_found(*core_));
  // Posted without waiting: the caller does not need the script to have run.
  auto window = core_;
  bool posted = core->run_on_main(
      [window, script = std::move(script)] {
        if (BackendWindow* native = window->native()) (void)native->eval(script);
      },
      false);
  if (!posted) return fail("the event loop is not running");
  return {};
}

result<void> Window::navigate(const web::Url& url) const {
  return on_native(core_, [&](BackendWindow& w) { return w.navigate(url.href()); });
}

result<void> Window::set_zoom(double factor) const {
  return on_native(core_, [factor](BackendWindow& w) { return w.set_zoom(factor); });
}

// Answers a single label, the window's own.
std::vector<std::string> Window::webview_labels() const {
  return {label()};
}

result<void> Window::set_badge_count(std::optional<std::int64_t> count) const {
  auto core = core_->core();
  if (!core) return fail(not_found(*core_));
  // The badge is set through the backend, not the window. on_native only makes the call run on the
  // main thread and fail when this window is gone; core is fetched first so the lambda can reach
  // backend().
  return on_native(core_, [&](BackendWindow&) { return core->backend().set_badge(count); });
}

}  // namespace shell
