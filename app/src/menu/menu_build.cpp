#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "korvanta.hpp"
#include "settings.hpp"
#include "shell/semver.hpp"

namespace korvanta {

namespace {

struct ItemRow {
  std::string_view id;
  std::string_view label;
  std::string_view shortcut;  // empty: none
};

// The custom items, in the order they are made.
constexpr std::array<ItemRow, 16> kItems{{
    {"yeni_pencere", "Yeni Pencere", "CmdOrCtrl+N"},
    {"tarayicida_ac", "Tarayıcıda Aç", "CmdOrCtrl+Shift+O"},
    {"yenile", "Yenile", "CmdOrCtrl+R"},
    {"geri", "Geri", "CmdOrCtrl+["},
    {"ileri", "İleri", "CmdOrCtrl+]"},
    {"buyut", "Yakınlaştır", "CmdOrCtrl+="},
    {"kucult", "Uzaklaştır", "CmdOrCtrl+-"},
    {"gercek", "Gerçek Boyut", "CmdOrCtrl+0"},
    {"git:/panel", "Genel Bakış", "CmdOrCtrl+1"},
    {"git:/gorevler", "Görevler", "CmdOrCtrl+2"},
    {"git:/takvim", "Ajans Takvimi", "CmdOrCtrl+3"},
    {"git:/gorev-takvimi", "Görev Takvimi", "CmdOrCtrl+Shift+3"},
    {"git:/mesajlar", "Mesajlar", "CmdOrCtrl+4"},
    {"git:/musteriler", "Markalar", "CmdOrCtrl+5"},
    {"git:/bildirimler", "Bildirimler", "CmdOrCtrl+Shift+B"},
    {"site", "Korvanta Web Sitesi", ""},
}};

// Indices into the made items, matching kItems plus "destek" last.
enum Item : std::size_t {
  kYeniPencere,
  kTarayicidaAc,
  kYenile,
  kGeri,
  kIleri,
  kBuyut,
  kKucult,
  kGercek,
  kGitPanel,
  kGitGorevler,
  kGitTakvim,
  kGitGorevTakvimi,
  kGitMesajlar,
  kGitMusteriler,
  kGitBildirimler,
  kSite,
  kDestek,
  kItemCount,
};

}  // namespace

shell::result<shell::MenuItem> build_menu_item(const shell::AppHandle& app, std::string id,
                                               std::string label, std::string_view shortcut) {
  return shell::MenuItemBuilder(std::move(id), std::move(label))
      .enabled(true)
      .accelerator(shortcut)
      .build(app);
}

std::string about_version(std::string_view version) {
  // Only major.minor: a pre-release or build suffix rides on the third piece and goes with it.
  std::size_t first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  std::size_t second = version.find('.', first + 1);
  return std::string(version.substr(0, second));
}

shell::result<shell::Menu> build_app_menu(const shell::AppHandle& app) {
  using shell::MenuRole;
  std::array<shell::MenuItem, kItemCount> items;
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    auto item = build_menu_item(app, std::string(kItems[i].id), std::string(kItems[i].label),
                                kItems[i].shortcut);
    if (!item) return std::unexpected(item.error());
    items[i] = std::move(*item);
  }
  auto destek =
      build_menu_item(app, "destek", "Destek: " + std::string(settings::kSupportEmail), "");
  if (!destek) return std::unexpected(destek.error());
  items[kDestek] = std::move(*destek);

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

  std::array<shell::SubmenuBuilder, 6> rest{
      shell::SubmenuBuilder("Dosya")
          .item(items[kYeniPencere])
          .item(items[kTarayicidaAc])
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
          .item(items[kYenile])
          .item(items[kGeri])
          .item(items[kIleri])
          .separator()
          .item(items[kBuyut])
          .item(items[kKucult])
          .item(items[kGercek])
          .separator()
          .system(MenuRole::ToggleFullScreen),
      shell::SubmenuBuilder("Git")
          .item(items[kGitPanel])
          .item(items[kGitGorevler])
          .item(items[kGitTakvim])
          .item(items[kGitGorevTakvimi])
          .item(items[kGitMesajlar])
          .item(items[kGitMusteriler])
          .separator()
          .item(items[kGitBildirimler]),
      shell::SubmenuBuilder("Pencere")
          .system(MenuRole::Minimize)
          .system(MenuRole::Zoom)
          .separator()
          .system(MenuRole::CloseWindow),
      shell::SubmenuBuilder("Yardım").item(items[kSite]).item(items[kDestek]),
  };
  std::vector<shell::Submenu> built;
  for (const shell::SubmenuBuilder& builder : rest) {
    auto submenu = builder.build(app);
    if (!submenu) return std::unexpected(submenu.error());
    built.push_back(std::move(*submenu));
  }
  for (shell::Submenu& submenu : built) menu.submenu(std::move(submenu));
  return menu.build(app);
}

}  // namespace korvanta
