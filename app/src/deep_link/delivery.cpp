#include "deep_link/delivery.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "korvanta.hpp"
#include "lifecycle/detached_thread.hpp"
#include "settings.hpp"

namespace korvanta {

std::optional<std::string> take_target(const shell::AppHandle& app) {
  auto& hedef = app.state<Hedef>();
  std::lock_guard lock(hedef.mutex);
  return std::exchange(hedef.target, std::nullopt);
}

std::string delivery_script(std::string_view target) {
  // The host goes in as configured: it is a build setting, never page input.
  return "(function(h){if(typeof window.korvantaHedef==='function')window.korvantaHedef(h);"
         "else if(location.hostname==='" +
         std::string(settings::kHost) + "')location.href=h;})(" + json_string_literal(target) + ")";
}

void on_deep_link_url(const shell::AppHandle& app, std::string_view payload) {
  auto urls = parse_deep_link_payload(payload);
  if (!urls || urls->empty()) return;
  // Only the first URL counts: a refused first link drops the whole event.
  auto target = deep_link_to_panel_url(urls->front().href());
  if (!target) return;
  {
    auto& hedef = app.state<Hedef>();
    std::lock_guard lock(hedef.mutex);
    hedef.target = target->href();
  }
  show_main_window(app);
  // The delivery may wait on the main thread and sleep, which this handler, on it, must not.
  spawn_detached([copy = app] { deliver_target(copy); });
}

void deliver_target(shell::AppHandle app) {
  deliver_target(std::move(app),
                 [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

void deliver_target(shell::AppHandle app, const Pause& pause) {
  bool on_panel = false;
  if (auto main = app.window("main")) {
    auto url = main->url();
    on_panel = url && is_app_url(*url);
  }
  // The start page (or a page still loading) gets time to define its hook; tested once only.
  if (!on_panel) pause(std::chrono::milliseconds(1500));
  auto target = take_target(app);
  if (!target) return;
  auto main = app.window("main");
  if (!main) return;  // the target is lost with the window
  (void)main->eval(delivery_script(*target));
}

}  // namespace korvanta
