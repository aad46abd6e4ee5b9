// The menu's custom items: what each shows and what it does, in one table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace korvanta {

struct MenuEntry {
  std::string_view id;
  std::string label;
  std::string_view shortcut;  // empty: none
  // Exactly one is set: an action that needs no window, or one on the target window (the
  // focused one, else "main"), which does nothing when there is none.
  void (*on_app)(const shell::AppHandle& app) = nullptr;
  void (*on_window)(const shell::AppHandle& app, const shell::Window& target,
                    std::string_view id) = nullptr;
};

// The custom items, in the order they are made.
std::span<const MenuEntry> menu_entries();

// The entry for a chosen id; ids "git:<path>" beyond the table go to <path> like the table's
// own "git:" rows. Null for an unknown id.
const MenuEntry* find_menu_entry(std::string_view id);

}  // namespace korvanta
