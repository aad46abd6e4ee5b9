/*
 * Plays the user and the platform against a headless application. Simulated user actions change
 * the backend's window records through update() and then report window events to the core.
 * Navigations, new windows and downloads call the window's hooks directly, and page calls go
 * through the core's invoke. A page call's Reply settles a shared PendingInvoke, which keeps the
 * first answer and counts every one, from any thread. invoke_and_wait pumps the main-thread queue
 * until that answer arrives or the timeout passes.
 */
#include <cstdio>
#include <cstdlib>

#include "headless_window.hpp"
#include "shell/detail/core.hpp"

namespace shell::headless {

bool PendingInvoke::done() const {
  std::lock_guard lock(mutex_);
  return outcome_.has_value();
}

std::optional<InvokeOutcome> PendingInvoke::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

std::size_t PendingInvoke::reply_count() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

void PendingInvoke::settle(bool ok, Json value) {
  std::lock_guard lock(mutex_);
  // Every reply is counted, but only the first sets the outcome, so a duplicate reply is visible
  // through reply_count() and not through outcome().
  ++replies_;
  if (!outcome_) outcome_ = InvokeOutcome{ok, std::move(value)};
}

namespace {

HeadlessBackend* headless_backend_of(const AppHandle& app) {
  // A missing core and a non-headless backend both give null and abort the process.
  auto* backend = app.core() ? dynamic_cast<HeadlessBackend*>(&app.core()->backend()) : nullptr;
  if (!backend) {
    std::fprintf(stderr, "shell::headless::Harness needs an application on the headless backend\n");
    std::abort();
  }
  return backend;
}

}  // namespace

// backend_ is looked up through the member app_, because the parameter has already been moved
// from.
Harness::Harness(AppHandle app) : app_(std::move(app)), backend_(headless_backend_of(app_)) {}

int Harness::run(App& app, RunEventHandler handler, std::function<void()> body) {
  // The driver is installed only when a body is given. Without one, the loop waits for quit().
  if (body) backend_->set_driver(std::move(body));
  return app.run(std::move(handler));
}

void Harness::request_close(const std::string& label) {
  // The record is not changed here; what follows the close request is up to the core.
  backend_->report(label, WindowEvent{WindowEvent::Kind::CloseRequested});
}

void Harness::focus(const std::string& label) {
  backend_->focus_only(label, /*report_now=*/true);
}

void Harness::blur(const std::string& label) {
  bool was_focused = false;
  // Unfocused is reported only when the record was focused, so blurring an unfocused window
  // reports nothing.
  backend_->update(label, [&](WindowRecord& r) {
    was_focused = r.focused;
    r.focused = false;
  });
  if (was_focused) backend_->report(label, WindowEvent{WindowEvent::Kind::Unfocused});
}

void Harness::minimize(const std::string& label) {
  // The flag is set first, and the blur then reports Unfocused only if the window had focus.
  backend_->update(label, [](WindowRecord& r) { r.minimized = true; });
  blur(label);
}

void Harness::move(const std::string& label, Position position) {
  backend_->update(label, [&](WindowRecord& r) { r.position = position; });
  WindowEvent event{WindowEvent::Kind::Moved};
  event.x = position.x;
  event.y = position.y;
  backend_->report(label, event);
}

void Harness::resize(const std::string& label, Size size) {
  backend_->update(label, [&](WindowRecord& r) { r.size = size; });
  WindowEvent event{WindowEvent::Kind::Resized};
  event.width = size.width;
  event.height = size.height;
  backend_->report(label, event);
}

std::shared_ptr<PendingInvoke> Harness::invoke(const std::string& label, std::string command,
                                               Json args, std::optional<std::string> page_url) {
  auto pending = std::make_shared<PendingInvoke>();
  std::string page = page_url ? *page_url : std::string();
  // Without an explicit page URL, the window's recorded URL is used, or an empty string when there
  // is no record.
  if (!page_url) {
    if (auto record = backend_->record(label)) page = record->url;
  }
  Reply reply([pending](bool ok, Json value) { pending->settle(ok, std::move(value)); });
  app_.core()->invoke(label, label, page, std::move(command), std::move(args), std::move(reply));
  return pending;
}

std::optional<InvokeOutcome> Harness::invoke_and_wait(const std::string& label, std::string command,
                                                      Json args,
                                                      std::optional<std::string> page_url,
                                                      std::chrono::milliseconds timeout) {
  auto pending = invoke(label, std::move(command), std::move(args), std::move(page_url));
  // The result of pump_until is ignored: on a timeout, outcome() is still empty and is returned as
  // nullopt.
  pump_until([&] { return pending->done(); }, timeout);
  return pending->outcome();
}

bool Harness::navigate(const std::string& label, const web::Url& url) {
  HeadlessWindow* window = backend_->live_window(label);
  if (!window) return false;
  bool allowed = window->options().navigation ? window->options().navigation(url) : true;
  // Only allowed navigations change the record, which stores the URL's href.
  if (allowed) backend_->update(label, [&](WindowRecord& r) { r.url = url.href(); });
  return allowed;
}

NewWindowResponse Harness::new_window(const std::string& label, const web::Url& url,
                                      NewWindowFeatures features) {
  HeadlessWindow* window = backend_->live_window(label);
  // An unknown window also gets Allow, just like a window without a hook.
  if (!window || !window->options().new_window) return NewWindowResponse::Allow;
  return window->options().new_window(url, std::move(features));
}

DownloadOutcome Harness::download(const std::string& label, const web::Url& url,
                                  std::filesystem::path proposed, bool success) {
  DownloadOutcome outcome;
  HeadlessWindow* native = backend_->live_window(label);
  auto window = app_.window(label);
  // Both the native window and the application's window must exist; otherwise the default outcome
  // is returned, not allowed and with no Finished.
  if (!native || !window) return outcome;
  const DownloadHook& hook = native->options().download;

  DownloadEvent requested{DownloadEvent::Kind::Requested, url, std::move(proposed), std::nullopt,
                          false};
  outcome.allowed = hook && *hook ? (*hook)(*window, requested) : true;
  // The destination is read after the hook, which may have changed it in `requested`.
  outcome.destination = requested.destination;
  if (!outcome.allowed) return outcome;

  DownloadEvent finished{DownloadEvent::Kind::Finished, url, outcome.destination,
                         outcome.destination, success};
  if (hook && *hook) (*hook)(*window, finished);
  outcome.finished_reported = true;
  return outcome;
}

void Harness::menu_choice(std::string_view id) {
  app_.core()->menu_event(id);
}

void Harness::reopen() {
  bool any_visible = false;
  // Records of destroyed windows are kept, so those are skipped when looking for a visible window.
  for (const std::string& label : backend_->labels()) {
    auto record = backend_->record(label);
    if (record && !record->destroyed && record->visible) any_visible = true;
  }
  RunEvent event{RunEvent::Kind::Reopen, std::nullopt, any_visible};
  app_.core()->run_event(event);
}

void Harness::exit(int code) {
  app_.exit(code);
}

std::optional<std::string> Harness::focused_window() const {
  // The first focused window in creation order is returned.
  for (const std::string& label : backend_->labels()) {
    auto record = backend_->record(label);
    if (record && record->focused) return label;
  }
  return std::nullopt;
}

}  // namespace shell::headless
