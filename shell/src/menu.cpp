/*
 * Builds menus in three layers. MenuItemBuilder refuses an item without an id or label, and
 * SubmenuBuilder collects items, system roles, about entries and separators. Each built submenu
 * takes a fresh id from the core. MenuBuilder::build checks that no custom item id repeats
 * anywhere in the menu, nested submenus included.
 */
#include <set>

#include "shell/app.hpp"
#include "shell/detail/core.hpp"
#include "shell/menu.hpp"

namespace shell {

MenuItemBuilder::MenuItemBuilder(std::string id, std::string label) {
  item_.id = std::move(id);
  item_.label = std::move(label);
}

MenuItemBuilder& MenuItemBuilder::enabled(bool on) {
  item_.enabled = on;
  return *this;
}

MenuItemBuilder& MenuItemBuilder::accelerator(std::string_view text) {
  item_.accelerator = parse_accelerator(text);
  return *this;
}

result<MenuItem> MenuItemBuilder::build(const AppHandle& app) const {
  (void)app;
  // The id is what the menu handler hears: an item without one could never be told apart.
  if (item_.id.empty()) return fail("a menu item needs an id (label `" + item_.label + "`)");
  // Reached only with a non-empty id, so the message can name the item.
  if (item_.label.empty()) return fail("menu item `" + item_.id + "` needs a label");
  return MenuItem{item_};
}

SubmenuBuilder::SubmenuBuilder(std::string title) {
  submenu_.title = std::move(title);
}

SubmenuBuilder& SubmenuBuilder::item(MenuItem item) {
  submenu_.items.push_back(std::move(item));
  return *this;
}

SubmenuBuilder& SubmenuBuilder::system(MenuRole role) {
  submenu_.items.push_back(SystemItem{role, std::nullopt});
  return *this;
}

SubmenuBuilder& SubmenuBuilder::about(AboutMetadata metadata) {
  submenu_.items.push_back(SystemItem{MenuRole::About, std::move(metadata)});
  return *this;
}

SubmenuBuilder& SubmenuBuilder::separator() {
  submenu_.items.push_back(Separator{});
  return *this;
}

result<Submenu> SubmenuBuilder::build(const AppHandle& app) const {
  if (submenu_.title.empty()) return fail("a submenu needs a title");
  Submenu out = submenu_;
  // Without a core every submenu gets the same fixed id "submenu".
  out.id = app.core() ? app.core()->next_menu_id() : "submenu";
  return out;
}

MenuBuilder& MenuBuilder::submenu(Submenu submenu) {
  menu_.submenus.push_back(std::move(submenu));
  return *this;
}

namespace {

// Custom ids are what the menu handler tells items apart by, so each may appear once.
result<void> check_unique_ids(const std::vector<MenuItem>& items, std::set<std::string>& seen) {
  for (const MenuItem& item : items) {
    if (const auto* custom = std::get_if<CustomItem>(&item)) {
      // insert's second is false when the id is already in the set: "quit" in two submenus fails
      // here.
      if (!seen.insert(custom->id).second) {
        return fail("menu item id `" + custom->id + "` is used more than once");
      }
    } else if (const auto* sub = std::get_if<Submenu>(&item)) {
      // The recursion shares seen, so ids must be unique across nesting levels, not only within
      // one submenu.
      if (auto checked = check_unique_ids(sub->items, seen); !checked) return checked;
    }
  }
  return {};
}

}  // namespace

result<Menu> MenuBuilder::build(const AppHandle& app) const {
  (void)app;
  // One set for the whole menu: the check spans all top-level submenus together.
  std::set<std::string> seen;
  for (const Submenu& sub : menu_.submenus) {
    if (auto checked = check_unique_ids(sub.items, seen); !checked) {
      return std::unexpected(checked.error());
    }
  }
  return menu_;
}

}  // namespace shell
