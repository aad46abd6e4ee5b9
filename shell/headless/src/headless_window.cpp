/*
 * In-memory window that forwards each operation to its backend: state changes land in the
 * backend's WindowRecord for its label, together with the call's name, and reads take a copy
 * through snapshot. Events caused by the window's own operations are posted to the backend queue,
 * while destroy reports at once. The window registers itself in the backend's live_ map when
 * constructed and removes itself on destroy or destruction, but only while the entry still points
 * at it.
 */
#include "headless_window.hpp"

#include "shell/detail/core.hpp"

namespace shell::headless {

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, WindowBuilder::Options options)
    : backend_(backend), options_(std::move(options)) {
  // A later window with the same label overwrites this entry.
  backend_.live_[options_.label] = this;
}

HeadlessWindow::~HeadlessWindow() {
  auto it = backend_.live_.find(options_.label);
  // The pointer check stops an older window with the same label from removing a newer window's
  // entry.
  if (it != backend_.live_.end() && it->second == this) backend_.live_.erase(it);
}

WindowRecord HeadlessWindow::snapshot() const {
  auto record = backend_.record(options_.label);
  // A label with no record reads as a default WindowRecord.
  return record ? *record : WindowRecord{};
}

void HeadlessWindow::change(const char* call, const std::function<void(WindowRecord&)>& how) {
  // The call name is appended and the change applied under one hold of records_mutex_.
  backend_.update(options_.label, [&](WindowRecord& record) {
    record.calls.emplace_back(call);
    how(record);
  });
}

void HeadlessWindow::post_event(WindowEvent event) {
  // The task captures the backend pointer and a copy of the label rather than this, so it stays
  // usable after the window is gone.
  HeadlessBackend* backend = &backend_;
  std::string label = options_.label;
  backend_.post([backend, label, event] { backend->report(label, event); });
}

void HeadlessWindow::lose_focus_later() {
  bool was_focused = false;
  backend_.update(options_.label, [&](WindowRecord& record) {
    was_focused = record.focused;
    record.focused = false;
  });
  // Unfocused is posted only when the window was focused, so hiding an unfocused window raises no
  // event.
  if (was_focused) post_event(WindowEvent{WindowEvent::Kind::Unfocused});
}

void HeadlessWindow::show() {
  change("show", [](WindowRecord& r) { r.visible = true; });
}

void HeadlessWindow::hide() {
  change("hide", [](WindowRecord& r) { r.visible = false; });
  lose_focus_later();
}

void HeadlessWindow::minimize() {
  change("minimize", [](WindowRecord& r) { r.minimized = true; });
  lose_focus_later();
}

void HeadlessWindow::unminimize() {
  change("unminimize", [](WindowRecord& r) { r.minimized = false; });
}

void HeadlessWindow::maximize() {
  change("maximize", [](WindowRecord& r) { r.maximized = true; });
}

void HeadlessWindow::unmaximize() {
  change("unmaximize", [](WindowRecord& r) { r.maximized = false; });
}

void HeadlessWindow::focus() {
  // The empty change only logs the call; focus itself moves through focus_only.
  change("focus", [](WindowRecord&) {});
  backend_.focus_only(options_.label, /*report_now=*/false);
}

void HeadlessWindow::set_fullscreen(bool on) {
  change(on ? "fullscreen:on" : "fullscreen:off", [on](WindowRecord& r) { r.fullscreen = on; });
}

void HeadlessWindow::set_decorations(bool on) {
  change(on ? "decorations:on" : "decorations:off", [on](WindowRecord& r) { r.decorated = on; });
}

void HeadlessWindow::request_close() {
  change("request_close", [](WindowRecord&) {});
  // Only the request is raised; the record changes only through a later destroy.
  post_event(WindowEvent{WindowEvent::Kind::CloseRequested});
}

void HeadlessWindow::destroy() {
  change("destroy", [](WindowRecord& r) {
    r.destroyed = true;
    r.visible = false;
    r.focused = false;
  });
  auto it = backend_.live_.find(options_.label);
  // After this, live_window answers nullptr, but the record stays, marked destroyed, so record and
  // labels still show it.
  if (it != backend_.live_.end() && it->second == this) backend_.live_.erase(it);
  // As a real window's destroy signal: reported at once.
  backend_.report(options_.label, WindowEvent{WindowEvent::Kind::Destroyed});
}

bool HeadlessWindow::is_focused() const {
  return snapshot().focused;
}
bool HeadlessWindow::is_fullscreen() const {
  return snapshot().fullscreen;
}
bool HeadlessWindow::is_visible() const {
  return snapshot().visible;
}
bool HeadlessWindow::is_minimized() const {
  return snapshot().minimized;
}
bool HeadlessWindow::is_maximized() const {
  return snapshot().maximized;
}
bool HeadlessWindow::is_decorated() const {
  return snapshot().decorated;
}
Size HeadlessWindow::inner_size() const {
  return snapshot().size;
}
Position HeadlessWindow::outer_position() const {
  return snapshot().position;
}

void HeadlessWindow::set_inner_size(Size size) {
  // The record changes at once, so inner_size answers the new size before the Resized event is
  // pumped.
  change("set_inner_size", [size](WindowRecord& r) { r.size = size; });
  WindowEvent event{WindowEvent::Kind::Resized};
  event.width = size.width;
  event.height = size.height;
  post_event(event);
}

void HeadlessWindow::set_position(Position position) {
  change("set_position", [position](WindowRecord& r) { r.position = position; });
  WindowEvent event{WindowEvent::Kind::Moved};
  event.x = position.x;
  event.y = position.y;
  post_event(event);
}

std::optional<std::string> HeadlessWindow::uri() const {
  std::string url = snapshot().url;
  // An empty recorded URL answers nullopt.
  if (url.empty()) return std::nullopt;
  return url;
}

result<void> HeadlessWindow::eval(const std::string& script) {
  // Goes straight to update rather than change, so eval adds to scripts but not to calls.
  backend_.update(options_.label, [&](WindowRecord& r) { r.scripts.push_back(script); });
  return {};
}

result<void> HeadlessWindow::navigate(const std::string& url) {
  change("navigate", [&](WindowRecord& r) { r.url = url; });
  return {};
}

result<void> HeadlessWindow::set_zoom(double factor) {
  change("set_zoom", [factor](WindowRecord& r) { r.zoom = factor; });
  return {};
}

}  // namespace shell::headless
