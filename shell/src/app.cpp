/*
 * Builder collects plug-ins, managed state, handlers and hooks into one shared detail::Core, and
 * build() runs the core's build step. On success it hands that same core to an App, whose run()
 * enters the core's loop. AppHandle methods reach the same core from any thread, mostly by
 * forwarding one call. The backend queries (downloads_dir, open_url, notify, idle_seconds,
 * monitors) go through call_on_main, so the backend is touched only on its main thread.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/detail/core.hpp"

namespace shell {

// Delegates to the backend-taking constructor with detail::make_backend's result, so both
// constructors create the core the same way.
Builder::Builder() : Builder(detail::make_backend()) {}
Builder::Builder(std::unique_ptr<detail::Backend> backend)
    : core_(std::make_shared<detail::Core>(std::move(backend))) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  core_->add_plugin(std::move(plugin));
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  core_->add_state(type, std::move(state));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->set_invoke_handler(std::move(handler));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  core_->set_setup_hook(std::move(hook));
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  core_->add_window_event_handler(std::move(handler));
  return *this;
}

// A failed core build passes its error through unchanged. On success the App shares the builder's
// core rather than copying it, so calling build again on this builder reaches the same core, which
// refuses with its already-built error.
result<App> Builder::build(Context context) {
  if (auto built = core_->build(std::move(context)); !built) return std::unexpected(built.error());
  return App(core_);
}

int App::run(RunEventHandler handler) {
  return core_->run(*this, std::move(handler));
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  return core_->window(label);
}

std::vector<Window> AppHandle::windows() const {
  return core_->windows();
}

WindowBuilder AppHandle::window_builder(std::string label, WindowUrl url) const {
  return WindowBuilder(core_, std::move(label), std::move(url));
}

void* AppHandle::state_ptr(std::type_index type) const {
  return core_->state(type);
}
void* AppHandle::plugin_ptr(std::type_index type) const {
  return core_->plugin(type);
}

const Context& AppHandle::context() const {
  return core_->context();
}

result<void> AppHandle::set_menu(Menu menu) const {
  return core_->set_menu(std::move(menu));
}

void AppHandle::on_menu_event(std::function<void(AppHandle, std::string_view id)> handler) const {
  core_->add_menu_handler(std::move(handler));
}

void AppHandle::listen(std::string event, std::function<void(std::string_view)> handler) const {
  core_->listen(std::move(event), std::move(handler));
}

void AppHandle::emit(std::string event, std::string payload) const {
  core_->emit(std::move(event), std::move(payload));
}

void AppHandle::spawn(std::function<void()> task) const {
  core_->runtime().spawn(std::move(task));
}

void AppHandle::post(std::function<void()> fn) const {
  // Does not wait: on the main thread run_on_main runs fn at once, elsewhere it only queues it and
  // returns.
  core_->run_on_main(std::move(fn), false);
}

bool AppHandle::on_main_thread() const {
  return core_->backend().on_main_thread();
}

void AppHandle::exit(int code) const {
  core_->exit(code);
}

void AppHandle::restart() const {
  core_->restart();
}

std::optional<std::filesystem::path> AppHandle::downloads_dir() const {
  // The lambda captures by reference, which holds because call_on_main hands back the lambda's own
  // return value, so it has run by the time this returns.
  return core_->call_on_main([&] { return core_->backend().downloads_dir(); });
}

result<void> AppHandle::open_url(const std::string& url) const {
  return core_->call_on_main([&] { return core_->backend().open_uri(url); });
}

result<void> AppHandle::notify(const Notification& notification) const {
  return core_->call_on_main([&] { return core_->backend().notify(notification); });
}

double AppHandle::idle_seconds() const {
  return core_->call_on_main([&] { return core_->backend().idle_seconds(); });
}

std::vector<Monitor> AppHandle::monitors() const {
  return core_->call_on_main([&] { return core_->backend().monitors(); });
}

}  // namespace shell
