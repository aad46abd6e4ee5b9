/*
 * Routes a chosen menu id to its table entry. Actions that need no window run directly, and window
 * actions run on the focused window or else the main window. panel_url builds panel addresses from
 * the app's base address and stops the program on a malformed one.
 */
#include <optional>
#include <string>
#include <string_view>

#include "korvanta.hpp"
#include "menu/menu_table.hpp"

namespace korvanta {

namespace {

// The focused window, else "main" even when hidden, else none.
std::optional<shell::Window> target_window(const shell::AppHandle& app) {
  for (const shell::Window& window : app.windows()) {
    if (window.is_focused().value_or(false)) return window;
  }
  return app.window("main");
}

}  // namespace

web::Url panel_url(std::string_view path) {
  auto url = web::Url::parse(app_base_url() + std::string(path));
  if (!url) fatal("panel adresi: " + url.error().message);
  return std::move(*url);
}

void on_menu_event(const shell::AppHandle& app, std::string_view id) {
  const MenuEntry* entry = find_menu_entry(id);
  if (!entry) return;
  if (entry->on_app) return entry->on_app(app);
  if (auto target = target_window(app)) entry->on_window(app, *target, id);
}

}  // namespace korvanta
