/*
 * Builds the application menu bar. Every custom item in the menu table is made once and kept by
 * id, then placed, together with system roles, into the app submenu and six more submenus. The
 * first item or submenu that fails to build is returned as the error, so a partly built menu is
 * never returned.
 */
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "korvanta.hpp"
#include "menu/menu_table.hpp"
#include "shell/semver.hpp"

namespace korvanta {

shell::result<shell::MenuItem> build_menu_item(const shell::AppHandle& app, std::string id,
                                               std::string label, std::string_view shortcut) {
  return shell::MenuItemBuilder(std::move(id), std::move(label))
      .enabled(true)
      .accelerator(shortcut)
      .build(app);
}

// Keeps the text before the second dot: "2.4.1-beta" gives "2.4". For "2.4" the second find is
// npos, so substr returns the whole string, and "7" has no dot and comes back unchanged.
std::string about_version(std::string_view version) {
  // Only major.minor: a pre-release or build suffix rides on the third piece and goes with it.
  std::size_t first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  std::size_t second = version.find('.', first + 1);
  return std::string(version.substr(0, second));
}

shell::result<shell::Menu> build_app_menu(const shell::AppHandle& app) {
  using shell::MenuRole;
  // Keyed by id so the submenus below can pick items by name. A duplicate id in the table would
  // keep only its first item, because emplace does not overwrite.
  std::map<std::string_view, shell::MenuItem> items;
  for (const MenuEntry& entry : menu_entries()) {
    auto item = build_menu_item(app, std::string(entry.id), entry.label, entry.shortcut);
    if (!item) return std::unexpected(item.error());
    items.emplace(entry.id, std::move(*item));
  }
  // at() throws std::out_of_range for an id the table lacks, so every id named below must exist in
  // menu_entries(). The item is returned by value.
  auto made = [&items](std::string_view id) { return items.at(id); };

  shell::MenuBuilder menu;
  auto app_submenu =
      shell::SubmenuBuilder("Korvanta")
          .about(shell::AboutMetadata{
              .name = std::nullopt,
              .version = about_version(shell::semver::to_string(app.package().version)),
          })
          .separator()
          .system(MenuRole::Services)
          .separator()
          .system(MenuRole::Hide)
          .system(MenuRole::HideOthers)
          .system(MenuRole::ShowAll)
          .separator()
          .system(MenuRole::Quit)
          .build(app);
  if (!app_submenu) return std::unexpected(app_submenu.error());
  menu.submenu(std::move(*app_submenu));

  // The remaining submenus are only described here. Each is built in the loop below so that the
  // first failure can be returned.
  std::array<shell::SubmenuBuilder, 6> rest{
      shell::SubmenuBuilder("Dosya")
          .item(made("yeni_pencere"))
          .item(made("tarayicida_ac"))
          .separator()
          .system(MenuRole::CloseWindow),
      shell::SubmenuBuilder("Düzen")
          .system(MenuRole::Undo)
          .system(MenuRole::Redo)
          .separator()
          .system(MenuRole::Cut)
          .system(MenuRole::Copy)
          .system(MenuRole::Paste)
          .system(MenuRole::SelectAll),
      shell::SubmenuBuilder("Görünüm")
          .item(made("yenile"))
          .item(made("geri"))
          .item(made("ileri"))
          .separator()
          .item(made("buyut"))
          .item(made("kucult"))
          .item(made("gercek"))
          .separator()
          .system(MenuRole::ToggleFullScreen),
      shell::SubmenuBuilder("Git")
          .item(made("git:/panel"))
          .item(made("git:/gorevler"))
          .item(made("git:/takvim"))
          .item(made("git:/gorev-takvimi"))
          .item(made("git:/mesajlar"))
          .item(made("git:/musteriler"))
          .separator()
          .item(made("git:/bildirimler")),
      shell::SubmenuBuilder("Pencere")
          .system(MenuRole::Minimize)
          .system(MenuRole::Zoom)
          .separator()
          .system(MenuRole::CloseWindow),
      shell::SubmenuBuilder("Yardım").item(made("site")).item(made("destek")),
  };
  std::vector<shell::Submenu> built;
  for (const shell::SubmenuBuilder& builder : rest) {
    auto submenu = builder.build(app);
    if (!submenu) return std::unexpected(submenu.error());
    built.push_back(std::move(*submenu));
  }
  // Submenus are appended only after all six have built, in the array's order, following the app
  // submenu.
  for (shell::Submenu& submenu : built) menu.submenu(std::move(submenu));
  return menu.build(app);
}

}  // namespace korvanta
