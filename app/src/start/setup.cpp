// The setup hook: launch deep link, deep-link listener, Launch Services, menu, main window.
#include <mutex>
#include <string>

#include "korvanta.hpp"
#include "lifecycle/detached_thread.hpp"
#include "shell/plugins/deep_link.hpp"

namespace korvanta {
namespace {

// The first launch link the grammar accepts becomes the pending target; refused ones are
// dropped without a word, as is a plug-in that has no list.
void store_launch_link(shell::App& app) {
  auto* deep_link = app.handle().plugin<shell::plugins::DeepLink>();
  if (!deep_link) return;
  auto links = deep_link->current();
  if (!links) return;
  for (const auto& link : *links) {
    auto target = deep_link_to_panel_url(link.href());
    if (!target) continue;
    auto& hedef = app.handle().state<Hedef>();
    std::lock_guard lock(hedef.mutex);
    hedef.target = target->href();
    return;
  }
}

}  // namespace

shell::result<void> setup_app(shell::App& app) {
  store_launch_link(app);

  shell::AppHandle handle = app.handle();
  handle.listen(std::string(shell::plugins::DeepLink::kEvent),
                [handle](std::string_view payload) { on_deep_link_url(handle, payload); });

  if (auto bundle = find_app_bundle()) {
    spawn_detached([path = std::move(*bundle)] { register_with_launch_services(path); });
  }

  auto menu = build_app_menu(handle);
  if (!menu) return std::unexpected(menu.error());
  if (auto installed = handle.set_menu(std::move(*menu)); !installed) return installed;
  handle.on_menu_event(
      [](shell::AppHandle menu_app, std::string_view id) { on_menu_event(menu_app, id); });

  auto main = build_app_window(handle, "main", shell::WindowUrl::app("index.html"));
  if (!main) return std::unexpected(main.error());
  return {};
}

}  // namespace korvanta
