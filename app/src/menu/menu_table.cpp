/*
 * Defines the menu's custom items and their actions. make_entries fills the table once, and
 * menu_entries returns that same static vector on every call. find_menu_entry searches the table
 * by id and falls back to a shared go_to entry for any other id that starts with "git:". Window
 * actions work through page scripts, navigation or the per-window zoom store.
 */
#include "menu/menu_table.hpp"

#include <vector>

#include "korvanta.hpp"
#include "menu/zoom.hpp"
#include "settings.hpp"

namespace korvanta {
namespace {

// Prefix of navigation ids; go_to drops exactly this many characters to get the panel path.
constexpr std::string_view kGo = "git:";

void new_window(const shell::AppHandle& app) {
  (void)open_app_window(app, panel_url("/panel"));
}

void open_site(const shell::AppHandle& app) {
  open_external(app, settings::kSiteUrl);
}

void write_to_support(const shell::AppHandle& app) {
  open_external(app, "mailto:" + std::string(settings::kSupportEmail));
}

void open_in_browser(const shell::AppHandle& app, const shell::Window& window, std::string_view) {
  auto url = window.url();
  if (!url) return;
  // The start page has no address worth sharing: the browser gets the panel's front page.
  open_external(app, is_app_url(*url) ? url->href() : app_base_url() + "/panel");
}

void reload(const shell::AppHandle&, const shell::Window& window, std::string_view) {
  (void)window.eval("location.reload()");
}

void back(const shell::AppHandle&, const shell::Window& window, std::string_view) {
  (void)window.eval("history.back()");
}

void forward(const shell::AppHandle&, const shell::Window& window, std::string_view) {
  (void)window.eval("history.forward()");
}

void zoom_in(const shell::AppHandle& app, const shell::Window& window, std::string_view) {
  // Steps of one tenth; zoom_after_step rounds and clamps, so a step in from 2.0 stays at 2.0.
  zoom_step(app, window, 0.1);
}

void zoom_out(const shell::AppHandle& app, const shell::Window& window, std::string_view) {
  zoom_step(app, window, -0.1);
}

void actual_size(const shell::AppHandle& app, const shell::Window& window, std::string_view) {
  reset_zoom(app, window);
}

// For "git:/takvim", substr(4) gives "/takvim", which panel_url appends to the base address.
void go_to(const shell::AppHandle&, const shell::Window& window, std::string_view id) {
  // Unlike show_main_window, no unminimize: the window is brought forward as it is.
  (void)window.navigate(panel_url(id.substr(kGo.size())));
  (void)window.show();
  (void)window.set_focus();
}

// The fourth field fills on_app and the fifth on_window, so window rows pass nullptr first. Every
// id used by made() in build_app_menu must appear here.
std::vector<MenuEntry> make_entries() {
  return {
      {"yeni_pencere", "Yeni Pencere", "CmdOrCtrl+N", new_window},
      {"tarayicida_ac", "Tarayıcıda Aç", "CmdOrCtrl+Shift+O", nullptr, open_in_browser},
      {"yenile", "Yenile", "CmdOrCtrl+R", nullptr, reload},
      {"geri", "Geri", "CmdOrCtrl+[", nullptr, back},
      {"ileri", "İleri", "CmdOrCtrl+]", nullptr, forward},
      {"buyut", "Yakınlaştır", "CmdOrCtrl+=", nullptr, zoom_in},
      {"kucult", "Uzaklaştır", "CmdOrCtrl+-", nullptr, zoom_out},
      {"gercek", "Gerçek Boyut", "CmdOrCtrl+0", nullptr, actual_size},
      {"git:/panel", "Genel Bakış", "CmdOrCtrl+1", nullptr, go_to},
      {"git:/gorevler", "Görevler", "CmdOrCtrl+2", nullptr, go_to},
      {"git:/takvim", "Ajans Takvimi", "CmdOrCtrl+3", nullptr, go_to},
      {"git:/gorev-takvimi", "Görev Takvimi", "CmdOrCtrl+Shift+3", nullptr, go_to},
      {"git:/mesajlar", "Mesajlar", "CmdOrCtrl+4", nullptr, go_to},
      {"git:/musteriler", "Markalar", "CmdOrCtrl+5", nullptr, go_to},
      {"git:/bildirimler", "Bildirimler", "CmdOrCtrl+Shift+B", nullptr, go_to},
      {"site", "Korvanta Web Sitesi", "", open_site},
      {"destek", "Destek: " + std::string(settings::kSupportEmail), "", write_to_support},
  };
}

// Catch-all for "git:" ids missing from the table. It is not in menu_entries(), so its empty label
// is never built into the menu.
const MenuEntry kGoAnywhere{"git:", "", "", nullptr, go_to};

}  // namespace

std::span<const MenuEntry> menu_entries() {
  // Built on the first call. Its initialization runs once even with concurrent callers, and the
  // vector outlives every span and entry pointer handed out.
  static const std::vector<MenuEntry> entries = make_entries();
  return entries;
}

const MenuEntry* find_menu_entry(std::string_view id) {
  for (const MenuEntry& entry : menu_entries()) {
    if (entry.id == id) return &entry;
  }
  // The table is searched first, so a listed id always gets its own row rather than the prefix
  // fallback.
  return id.starts_with(kGo) ? &kGoAnywhere : nullptr;
}

}  // namespace korvanta
