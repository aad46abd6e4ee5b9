// The application menu as setup installs it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <variant>

#include "app_fixture.hpp"

namespace korvanta::test {
namespace {

using shell::MenuRole;

// One entry of a submenu as the user sees it: a custom item (by id), a system item (by role),
// a separator.
struct Entry {
  std::string id;                // a custom item's
  std::optional<MenuRole> role;  // a system item's
  bool separator = false;
  // The defaulted equality compares id, role and separator flag, so each expected entry must match
  // all three.
  bool operator==(const Entry&) const = default;
};

// gtest finds PrintTo by argument-dependent lookup in this namespace and uses it to print Entry
// values in failure messages. Roles print as their integer value.
void PrintTo(const Entry& entry, std::ostream* out) {
  if (entry.separator)
    *out << "---";
  else if (entry.role)
    *out << "role " << static_cast<int>(*entry.role);
  else
    *out << "id:" << entry.id;
}

Entry item(std::string id) {
  return {std::move(id), std::nullopt};
}
Entry role(MenuRole r) {
  return {"", r};
}
// Used both in the expected lists and by entry_of for every Separator, so the two sides compare
// equal.
const Entry kSeparator{"", std::nullopt, true};

// Maps each item alternative to an Entry. Any other alternative becomes the placeholder id
// "submenu", which matches no expected entry, so the comparison fails.
Entry entry_of(const shell::MenuItem& item) {
  if (const auto* custom = std::get_if<shell::CustomItem>(&item)) return {custom->id, std::nullopt};
  if (const auto* system = std::get_if<shell::SystemItem>(&item)) return {"", system->role};
  if (std::holds_alternative<shell::Separator>(item)) return kSeparator;
  return {"submenu", std::nullopt};
}

// Plays the default setup and copies the menu the backend holds. An ASSERT inside the lambda
// returns only from the lambda, so on failure an empty Menu comes back and the caller's own
// assertions fail.
shell::Menu installed_menu() {
  shell::Menu menu;
  play([&](Harness& h) {
    auto installed = h.backend().menu();
    ASSERT_TRUE(installed);
    menu = *installed;
  });
  return menu;
}

TEST(AppMenu, SevenSubmenusWithTheirEntriesInOrder) {
  using V = std::vector<Entry>;
  const auto sep = kSeparator;
  const std::vector<std::pair<std::string, V>> expected = {
      {"Korvanta",
       {role(MenuRole::About), sep, role(MenuRole::Services), sep, role(MenuRole::Hide),
        role(MenuRole::HideOthers), role(MenuRole::ShowAll), sep, role(MenuRole::Quit)}},
      {"Dosya", {item("yeni_pencere"), item("tarayicida_ac"), sep, role(MenuRole::CloseWindow)}},
      {"Düzen",
       {role(MenuRole::Undo), role(MenuRole::Redo), sep, role(MenuRole::Cut), role(MenuRole::Copy),
        role(MenuRole::Paste), role(MenuRole::SelectAll)}},
      {"Görünüm",
       {item("yenile"), item("geri"), item("ileri"), sep, item("buyut"), item("kucult"),
        item("gercek"), sep, role(MenuRole::ToggleFullScreen)}},
      {"Git",
       {item("git:/panel"), item("git:/gorevler"), item("git:/takvim"), item("git:/gorev-takvimi"),
        item("git:/mesajlar"), item("git:/musteriler"), sep, item("git:/bildirimler")}},
      {"Pencere",
       {role(MenuRole::Minimize), role(MenuRole::Zoom), sep, role(MenuRole::CloseWindow)}},
      {"Yardım", {item("site"), item("destek")}},
  };
  auto menu = installed_menu();
  // ASSERT stops the test when the count differs, so indexing submenus below stays in range.
  ASSERT_EQ(menu.submenus.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& submenu = menu.submenus[i];
    EXPECT_EQ(submenu.title, expected[i].first);
    EXPECT_TRUE(submenu.enabled);
    V entries;
    for (const auto& made : submenu.items) entries.push_back(entry_of(made));
    // The title is streamed so that a mismatch names its submenu.
    EXPECT_EQ(entries, expected[i].second) << submenu.title;
  }
}

TEST(AppMenu, CustomItemsCarryTheirLabelsAndShortcuts) {
  struct Row {
    std::string id, label, shortcut;  // shortcut empty: none
  };
  const Row rows[] = {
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
      {"destek", "Destek: " + std::string(settings::kSupportEmail), ""},
  };
  // Keyed by id. emplace returns false for an id already seen, which catches a custom item placed
  // in two submenus.
  std::map<std::string, shell::CustomItem> found;
  for (const auto& submenu : installed_menu().submenus) {
    for (const auto& item : submenu.items) {
      if (const auto* custom = std::get_if<shell::CustomItem>(&item)) {
        EXPECT_TRUE(found.emplace(custom->id, *custom).second) << "twice: " << custom->id;
      }
    }
  }
  // Equal sizes, plus every row found below, means the menu holds exactly these custom items and
  // no others.
  EXPECT_EQ(found.size(), std::size(rows));
  for (const Row& row : rows) {
    auto it = found.find(row.id);
    ASSERT_NE(it, found.end()) << row.id;
    EXPECT_EQ(it->second.label, row.label);
    EXPECT_TRUE(it->second.enabled);
    if (row.shortcut.empty()) {
      EXPECT_FALSE(it->second.accelerator) << row.id;
    } else {
      ASSERT_TRUE(it->second.accelerator) << row.id;
      // The expectation is the parser's reading of the same text, so this checks that the stored
      // accelerator equals what parse_accelerator produces.
      EXPECT_EQ(*it->second.accelerator, *shell::parse_accelerator(row.shortcut)) << row.id;
    }
  }
  // Spot checks that do not lean on the parser.
  const auto& shift3 = *found["git:/gorev-takvimi"].accelerator;
  // The expected form reads CmdOrCtrl as ctrl, not super.
  EXPECT_TRUE(shift3.ctrl && shift3.shift && !shift3.alt && !shift3.super);
  EXPECT_EQ(shift3.key, "3");
  EXPECT_EQ(found["tarayicida_ac"].accelerator->key, "O");
}

// The id of the custom item that `shortcut` chooses in the installed menu; "" when none does.
std::string item_for_shortcut(Harness& h, std::string_view shortcut) {
  // Searches all submenus in order and returns the first custom item whose accelerator equals the
  // parsed one.
  const auto keys = shell::parse_accelerator(shortcut);
  EXPECT_TRUE(keys) << shortcut;
  auto menu = h.backend().menu();
  // Gives "" when the text does not parse (the EXPECT above has already recorded that) or when no
  // menu is installed.
  if (!keys || !menu) return {};
  for (const auto& submenu : menu->submenus) {
    for (const auto& item : submenu.items) {
      const auto* custom = std::get_if<shell::CustomItem>(&item);
      // Both sides are optionals and keys holds a value here, so an item without an accelerator
      // never matches.
      if (custom && custom->accelerator == keys) return custom->id;
    }
  }
  return {};
}

TEST(AppMenu, AShortcutRunsItsItemsAction) {
  struct Row {
    const char* name;
    const char* shortcut;
    std::function<void(Harness&)> check;
  };
  // Builds a check that the most recent script run in "main" is `script`.
  const auto last_script = [](const char* script) {
    return [script](Harness& h) {
      auto scripts = record(h, "main").scripts;
      ASSERT_FALSE(scripts.empty());
      EXPECT_EQ(scripts.back(), script);
    };
  };
  // Builds a check that "main" is now on the panel page `path`.
  const auto shows = [](const char* path) {
    return [path](Harness& h) { EXPECT_EQ(record(h, "main").url, url(panel(path)).href()); };
  };
  const Row rows[] = {
      {"reload", "CmdOrCtrl+R", last_script("location.reload()")},
      {"back", "CmdOrCtrl+[", last_script("history.back()")},
      {"forward", "CmdOrCtrl+]", last_script("history.forward()")},
      {"zoom in", "CmdOrCtrl+=", [](Harness& h) { EXPECT_EQ(stored_zoom(h, "main"), 1.1); }},
      {"zoom out", "CmdOrCtrl+-", [](Harness& h) { EXPECT_EQ(stored_zoom(h, "main"), 1.0); }},
      {"actual size", "CmdOrCtrl+0", [](Harness& h) { EXPECT_EQ(stored_zoom(h, "main"), 1.0); }},
      {"open in the browser", "CmdOrCtrl+Shift+O",
       [](Harness& h) {
         ASSERT_FALSE(h.backend().opened_urls().empty());
         // The shared address is main's current one. It is still "/takvim?hafta=2", because the
         // "git:" rows come later.
         EXPECT_EQ(h.backend().opened_urls().back(), record(h, "main").url);
       }},
      {"overview", "CmdOrCtrl+1", shows("/panel")},
      {"tasks", "CmdOrCtrl+2", shows("/gorevler")},
      {"agency calendar", "CmdOrCtrl+3", shows("/takvim")},
      {"task calendar", "CmdOrCtrl+Shift+3", shows("/gorev-takvimi")},
      {"messages", "CmdOrCtrl+4", shows("/mesajlar")},
      {"brands", "CmdOrCtrl+5", shows("/musteriler")},
      {"notifications", "CmdOrCtrl+Shift+B", shows("/bildirimler")},
      {"new window", "CmdOrCtrl+N",
       [](Harness& h) {
         auto labels = h.backend().labels();
         ASSERT_EQ(labels.size(), 2u);
         // Expects "main" first and the new window second in the backend's label list.
         EXPECT_EQ(record(h, labels[1]).url, panel("/panel"));
       }},
  };
  play([&](Harness& h) {
    main_on_panel(h, "/takvim?hafta=2");
    h.focus("main");
    for (const Row& row : rows) {
      // Adds the row's name to every failure raised in this iteration, including failures inside
      // row.check.
      SCOPED_TRACE(row.name);
      const std::string id = item_for_shortcut(h, row.shortcut);
      ASSERT_FALSE(id.empty()) << row.shortcut;
      h.menu_choice(id);
      // Lets queued work finish before the row's check reads the records.
      h.pump();
      row.check(h);
    }
  });
}

TEST(AppMenu, AboutShowsMajorAndMinorOnly) {
  auto menu = installed_menu();
  ASSERT_FALSE(menu.submenus.empty());
  ASSERT_FALSE(menu.submenus[0].items.empty());
  const auto* about = std::get_if<shell::SystemItem>(&menu.submenus[0].items[0]);
  ASSERT_TRUE(about);
  ASSERT_TRUE(about->about);
  // The About item is the first entry of the first submenu. Its version is cut to major and minor,
  // and it sets no name.
  EXPECT_EQ(about->about->version, "2.5");
  EXPECT_FALSE(about->about->name);
  for (const auto& submenu : menu.submenus) {
    for (const auto& item : submenu.items) {
      const auto* system = std::get_if<shell::SystemItem>(&item);
      // No other system item carries About data.
      if (system && system->role != MenuRole::About) {
        EXPECT_FALSE(system->about);
      }
    }
  }
}

TEST(AppMenu, BuildMenuItemLeavesAnUnparsableShortcutOut) {
  play([](Harness& h) {
    for (std::string_view shortcut : {"", "CmdOrCtrl+", "Nonsense+Q", "CmdOrCtrl+Shift"}) {
      // An unparsable shortcut, including an empty one, is dropped, and the item is still built
      // with its id and enabled.
      auto item = build_menu_item(h.app(), "x", "X", shortcut);
      ASSERT_TRUE(item) << shortcut;
      // std::get throws if the item is not a CustomItem, and the test then fails with an
      // exception.
      const auto& custom = std::get<shell::CustomItem>(*item);
      EXPECT_FALSE(custom.accelerator) << shortcut;
      EXPECT_EQ(custom.id, "x");
      EXPECT_TRUE(custom.enabled);
    }
    // The toolkit's refusal comes back unchanged.
    auto refused = build_menu_item(h.app(), "", "X", "CmdOrCtrl+N");
    EXPECT_FALSE(refused);
  });
}

}  // namespace
}  // namespace korvanta::test
