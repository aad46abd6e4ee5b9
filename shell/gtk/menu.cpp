// The application menu: one description, a GtkMenuBar with its accelerators in every window.
#include <cctype>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "backend.hpp"
#include "quirks.hpp"

namespace shell::gtk {

namespace {

// One spelled-out key name, in lower case, and the keyval it stands for.
struct NamedKey {
  std::string_view name;
  guint keyval;
};

// Several aliases share one keyval ("enter" and "return", "del" and "delete", "up" and "arrowup"),
// so either spelling in an accelerator gives the same binding.
constexpr NamedKey kNamedKeys[] = {
    {"plus", GDK_KEY_plus},          {"minus", GDK_KEY_minus},    {"space", GDK_KEY_space},
    {"enter", GDK_KEY_Return},       {"return", GDK_KEY_Return},  {"tab", GDK_KEY_Tab},
    {"esc", GDK_KEY_Escape},         {"escape", GDK_KEY_Escape},  {"backspace", GDK_KEY_BackSpace},
    {"delete", GDK_KEY_Delete},      {"del", GDK_KEY_Delete},     {"insert", GDK_KEY_Insert},
    {"home", GDK_KEY_Home},          {"end", GDK_KEY_End},        {"pageup", GDK_KEY_Page_Up},
    {"pagedown", GDK_KEY_Page_Down}, {"up", GDK_KEY_Up},          {"down", GDK_KEY_Down},
    {"left", GDK_KEY_Left},          {"right", GDK_KEY_Right},    {"arrowup", GDK_KEY_Up},
    {"arrowdown", GDK_KEY_Down},     {"arrowleft", GDK_KEY_Left}, {"arrowright", GDK_KEY_Right},
};

// The keyval an accelerator's key produces without Shift; 0 when unknown.
guint keyval_for(const std::string& key) {
  // An empty key gives 0, so the item neither shows nor binds an accelerator.
  if (key.empty()) return 0;
  // A key that is exactly one valid UTF-8 character is taken as that character: -1 and -2 are
  // GLib's returns for invalid and incomplete input. "A" is lowered to 'a' and gives GDK_KEY_a, so
  // accelerators are stored unshifted.
  const gunichar first = g_utf8_get_char_validated(key.c_str(), static_cast<gssize>(key.size()));
  if (first != static_cast<gunichar>(-1) && first != static_cast<gunichar>(-2) &&
      g_utf8_next_char(key.c_str()) == key.c_str() + key.size())
    return gdk_keyval_to_lower(gdk_unicode_to_keyval(g_unichar_tolower(first)));
  // Longer names are matched against the table case-insensitively, ASCII only, so "PageUp" and
  // "pageup" both give GDK_KEY_Page_Up.
  std::string lower;
  for (char c : key)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const auto& named : kNamedKeys)
    if (named.name == lower) return named.keyval;
  // The original spelling is passed here, not the lowered one, so these names keep GDK's own case.
  const guint keyval = gdk_keyval_from_name(key.c_str());  // F1…F24 and other X names
  return keyval == GDK_KEY_VoidSymbol ? 0 : keyval;
}

// Builds the same four-mask set that on_key_press keeps from an event, so a stored accelerator and
// a pressed key compare with ==.
GdkModifierType mods_for(const Accelerator& accel) {
  int mods = 0;
  if (accel.ctrl) mods |= GDK_CONTROL_MASK;
  if (accel.shift) mods |= GDK_SHIFT_MASK;
  if (accel.alt) mods |= GDK_MOD1_MASK;
  if (accel.super) mods |= GDK_SUPER_MASK;
  return GdkModifierType(mods);
}

// Keys the web view needs for editing; a custom item may show them but never takes them.
bool is_editing_key(guint keyval, GdkModifierType mods) {
  // Only these exact modifier sets count as editing keys: Ctrl+Alt+C or Ctrl+Shift+C is not one
  // and can be bound by a custom item.
  if (mods == GDK_CONTROL_MASK)
    return keyval == GDK_KEY_c || keyval == GDK_KEY_x || keyval == GDK_KEY_v ||
           keyval == GDK_KEY_a || keyval == GDK_KEY_z;
  if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return keyval == GDK_KEY_z;
  return false;
}

// A role's fixed shortcut, looked up by role in build_item.
struct RoleShortcut {
  MenuRole role;
  guint keyval;
  GdkModifierType mods;
  bool bound;  // false: shown only; the web view handles the key itself
};

// Editing roles are shown but left to the web view: WebKit runs the same editing command for
// these keys, and a page's own key handlers (an editor's undo) still see them.
constexpr RoleShortcut kRoleShortcuts[] = {
    {MenuRole::Quit, GDK_KEY_q, GDK_CONTROL_MASK, true},
    {MenuRole::CloseWindow, GDK_KEY_w, GDK_CONTROL_MASK, true},
    {MenuRole::Minimize, GDK_KEY_m, GDK_CONTROL_MASK, true},
    {MenuRole::Hide, GDK_KEY_h, GDK_CONTROL_MASK, true},
    {MenuRole::ToggleFullScreen, GDK_KEY_F11, GdkModifierType(0), true},
    {MenuRole::Undo, GDK_KEY_z, GDK_CONTROL_MASK, false},
    {MenuRole::Redo, GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), false},
    {MenuRole::Cut, GDK_KEY_x, GDK_CONTROL_MASK, false},
    {MenuRole::Copy, GDK_KEY_c, GDK_CONTROL_MASK, false},
    {MenuRole::Paste, GDK_KEY_v, GDK_CONTROL_MASK, false},
    {MenuRole::SelectAll, GDK_KEY_a, GDK_CONTROL_MASK, false},
};

// The three roles without a Linux equivalent get "", but visible_items drops them first; the About
// and Hide labels are replaced in build_item.
const char* role_label(MenuRole role) {
  switch (role) {
    case MenuRole::About:
      return "About";
    case MenuRole::Hide:
      return "Hide";
    case MenuRole::Quit:
      return "Quit";
    case MenuRole::Undo:
      return "Undo";
    case MenuRole::Redo:
      return "Redo";
    case MenuRole::Cut:
      return "Cut";
    case MenuRole::Copy:
      return "Copy";
    case MenuRole::Paste:
      return "Paste";
    case MenuRole::SelectAll:
      return "Select All";
    case MenuRole::ToggleFullScreen:
      return "Toggle Full Screen";
    case MenuRole::Minimize:
      return "Minimize";
    case MenuRole::Zoom:
      return "Zoom";
    case MenuRole::CloseWindow:
      return "Close Window";
    case MenuRole::Services:
    case MenuRole::HideOthers:
    case MenuRole::ShowAll:
      break;
  }
  return "";
}

bool has_linux_equivalent(MenuRole role) {
  return role != MenuRole::Services && role != MenuRole::HideOthers && role != MenuRole::ShowAll;
}

// The items that will be shown: roles without a Linux equivalent left out, and no separator
// at either end or next to another.
std::vector<const MenuItem*> visible_items(const std::vector<MenuItem>& items) {
  // Example: [Sep, A, Sep, Sep, B, Sep] gives [A, Sep, B]. The first Sep meets an empty list and
  // the fourth follows a Sep, so both are skipped; the last is popped below.
  std::vector<const MenuItem*> out;
  for (const MenuItem& item : items) {
    if (const auto* system = std::get_if<SystemItem>(&item);
        system && !has_linux_equivalent(system->role))
      continue;
    if (std::holds_alternative<Separator>(item) &&
        (out.empty() || std::holds_alternative<Separator>(*out.back())))
      continue;
    // Points into `items`, so the result is only good while that submenu lives, and build_submenu
    // uses it at once.
    out.push_back(&item);
  }
  while (!out.empty() && std::holds_alternative<Separator>(*out.back())) out.pop_back();
  return out;
}

// Each field of `about` overrides the configured product name or version on its own; a missing one
// keeps the config value.
void show_about(WindowState& s, const std::optional<AboutMetadata>& about) {
  const Config& config = s.backend->core().context().config;
  std::string name = config.product_name;
  std::string version = config.version;
  if (about && about->name) name = *about->name;
  if (about && about->version) version = *about->version;
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), version.c_str());
  if (s.window) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(s.window));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // The dialog is not modal: any response destroys it, and destroy_with_parent also takes it down
  // with its window.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// A role whose window or view is missing does nothing rather than failing.
void run_role(WindowState& s, MenuRole role, const std::optional<AboutMetadata>& about) {
  auto* window = s.window ? GTK_WINDOW(s.window) : nullptr;
  switch (role) {
    case MenuRole::About:
      show_about(s, about);
      return;
    case MenuRole::Undo:
      if (s.view) webkit_web_view_execute_editing_command(s.view, WEBKIT_EDITING_COMMAND_UNDO);
      return;
    case MenuRole::Redo:
      if (s.view) webkit_web_view_execute_editing_command(s.view, WEBKIT_EDITING_COMMAND_REDO);
      return;
    case MenuRole::Cut:
      if (s.view) webkit_web_view_execute_editing_command(s.view, WEBKIT_EDITING_COMMAND_CUT);
      return;
    case MenuRole::Copy:
      if (s.view) webkit_web_view_execute_editing_command(s.view, WEBKIT_EDITING_COMMAND_COPY);
      return;
    case MenuRole::Paste:
      if (s.view) webkit_web_view_execute_editing_command(s.view, WEBKIT_EDITING_COMMAND_PASTE);
      return;
    case MenuRole::SelectAll:
      if (s.view)
        webkit_web_view_execute_editing_command(s.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      return;
    case MenuRole::Minimize:
      if (window) gtk_window_iconify(window);
      return;
    case MenuRole::Zoom:
      if (!window) return;
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      return;
    case MenuRole::ToggleFullScreen:
      if (!window) return;
      // Reads the full-screen flag from s.wm_state rather than asking GTK, so the toggle follows
      // the state the shell last recorded.
      if (s.wm_state & GDK_WINDOW_STATE_FULLSCREEN)
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      return;
    case MenuRole::CloseWindow:
      if (window) gtk_window_close(window);  // a close request, as the close button makes
      return;
    case MenuRole::Quit:
      // Ends the program through the core with exit code 0.
      s.backend->core().exit(0);
      return;
    case MenuRole::Hide:
      s.backend->hide_all_windows();
      return;
    case MenuRole::Services:
    case MenuRole::HideOthers:
    case MenuRole::ShowAll:
      return;
  }
}

// Builds one window's menu bar and, as it goes, appends the bound accelerators to that window's
// accels; install_menu clears that list before each build.
class MenuBuilderGtk {
 public:
  explicit MenuBuilderGtk(WindowState& s) : s_(s) {}

  GtkWidget* build(const Menu& menu) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const Submenu& submenu : menu.submenus)
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_submenu(submenu, true));
    return bar;
  }

 private:
  // `reachable` is false below any disabled submenu, so items there are still shown but bind no
  // accelerator.
  GtkWidget* build_submenu(const Submenu& submenu, bool reachable) {
    GtkWidget* item = gtk_menu_item_new_with_label(submenu.title.c_str());
    gtk_widget_set_sensitive(item, submenu.enabled);
    GtkWidget* menu = gtk_menu_new();
    const bool inner_reachable = reachable && submenu.enabled;
    for (const MenuItem* child : visible_items(submenu.items)) {
      // Dispatches on the item's type; the Submenu overload recurses into build_submenu.
      GtkWidget* widget = std::visit(
          [&](const auto& value) -> GtkWidget* { return build_item(value, inner_reachable); },
          *child);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    return item;
  }

  GtkWidget* build_item(const Submenu& submenu, bool reachable) {
    return build_submenu(submenu, reachable);
  }

  GtkWidget* build_item(const Separator&, bool) { return gtk_separator_menu_item_new(); }

  GtkWidget* build_item(const CustomItem& custom, bool reachable) {
    GtkWidget* item = gtk_menu_item_new_with_label(custom.label.c_str());
    gtk_widget_set_sensitive(item, custom.enabled);
    WindowState* s = &s_;
    std::string id = custom.id;
    // Captures the window state's address and a copy of the id, so the action outlives the builder
    // but needs the WindowState to outlive the widgets.
    std::function<void()> action = [s, id] { s->backend->core().menu_event(id); };
    connect_activate(item, action);
    if (custom.accelerator) {
      const guint keyval = keyval_for(custom.accelerator->key);
      const GdkModifierType mods = mods_for(*custom.accelerator);
      if (keyval != 0) {
        show_accel(item, keyval, mods);
        // A custom Ctrl+C item shows its accelerator but leaves the key to the web view; a
        // disabled or unreachable item is likewise shown only.
        if (reachable && custom.enabled && !is_editing_key(keyval, mods))
          s_.accels.push_back(BoundAccel{keyval, mods, action});
      }
    }
    return item;
  }

  GtkWidget* build_item(const SystemItem& system, bool reachable) {
    std::string label = role_label(system.role);
    if (system.role == MenuRole::About) {
      const std::string& product = s_.backend->core().context().config.product_name;
      // The metadata's name wins over the product name; with both empty the label stays plain
      // "About".
      const std::string name = system.about && system.about->name ? *system.about->name : product;
      label = name.empty() ? "About" : "About " + name;
    } else if (system.role == MenuRole::Hide) {
      const std::string& product = s_.backend->core().context().config.product_name;
      if (!product.empty()) label = "Hide " + product;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    WindowState* s = &s_;
    const MenuRole role = system.role;
    std::optional<AboutMetadata> about = system.about;
    std::function<void()> action = [s, role, about] { run_role(*s, role, about); };
    connect_activate(item, action);
    // Roles missing from kRoleShortcuts, such as About and Zoom, get no shortcut; editing roles
    // are only shown because their entries are not bound.
    for (const RoleShortcut& shortcut : kRoleShortcuts) {
      if (shortcut.role != role) continue;
      show_accel(item, shortcut.keyval, shortcut.mods);
      if (shortcut.bound && reachable)
        s_.accels.push_back(BoundAccel{shortcut.keyval, shortcut.mods, action});
    }
    return item;
  }

  // Only the label's display changes; no GtkAccelGroup is installed, so matching happens in
  // on_key_press.
  static void show_accel(GtkWidget* item, guint keyval, GdkModifierType mods) {
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item)); child && GTK_IS_ACCEL_LABEL(child))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), keyval, mods);
  }

  // The closure owns a heap copy of the action, deleted by the destroy notify once the handler is
  // disconnected or the item destroyed.
  static void connect_activate(GtkWidget* item, std::function<void()> action) {
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          // The copy is needed because a rebuild destroys this item and so deletes the function
          // the closure owns while it would still be running.
          auto run = *static_cast<std::function<void()>*>(data);  // may rebuild this menu
          run();
        }),
        new std::function<void()>(std::move(action)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
  }

  WindowState& s_;
};

}  // namespace

// Does nothing for a window without its box; otherwise it replaces both the bar and the
// accelerator list each call.
void GtkBackend::install_menu(WindowState& state) {
  if (!state.box) return;
  if (state.menubar) {
    gtk_widget_destroy(state.menubar);
    state.menubar = nullptr;
  }
  state.accels.clear();
  // With no menu, or one without submenus, the window keeps no bar and no accelerators.
  if (!menu_ || menu_->submenus.empty()) return;
  MenuBuilderGtk builder(state);
  state.menubar = builder.build(*menu_);
  gtk_box_pack_start(GTK_BOX(state.box), state.menubar, FALSE, FALSE, 0);
  // Moved to position 0 so the bar sits above whatever the box already holds.
  gtk_box_reorder_child(GTK_BOX(state.box), state.menubar, 0);
  gtk_widget_show_all(state.menubar);
}

// Keeps a copy, so a later install_menu for a new window rebuilds from it; it always succeeds.
result<void> GtkBackend::set_menu(const Menu& menu) {
  menu_ = menu;
  for (const auto& state : windows_) install_menu(*state);
  return {};
}

// --- key matching ----------------------------------------------------------------------

namespace {

// Runs before GtkWindow's own handler hands the key to the focused web view.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  WindowState& s = *state_of(data);
  // Without bound accelerators every key goes on to the web view.
  if (s.accels.empty()) return FALSE;
  constexpr auto kMods =
      GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  GdkModifierType state = GdkModifierType(event->state);
  // Accelerators store Super as GDK_SUPER_MASK, so a key reported with MOD4 is counted as Super
  // too.
  if (state & GDK_MOD4_MASK) state = GdkModifierType(state | GDK_SUPER_MASK);
  const auto mods = GdkModifierType(state & kMods);
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
  // A key matches when the accelerator's keyval equals any of three: the key's level-0 keyval in
  // the event's group, in group 0, or the keyval actually sent, lowered.
  const guint in_group = quirks::level0_keyval(keymap, event->hardware_keycode, event->group);
  const guint in_first = quirks::level0_keyval(keymap, event->hardware_keycode, 0);
  guint sent = gdk_keyval_to_lower(event->keyval);
  // Keypad plus and minus match accelerators named "plus" and "minus".
  if (sent == GDK_KEY_KP_Add) sent = GDK_KEY_plus;
  if (sent == GDK_KEY_KP_Subtract) sent = GDK_KEY_minus;
  const auto unshifted = GdkModifierType(mods & ~GDK_SHIFT_MASK);
  for (const BoundAccel& accel : s.accels) {
    const bool same_key =
        accel.keyval == in_group || accel.keyval == in_first || accel.keyval == sent;
    // A symbol typed with Shift ("plus" on the "=" key) matches an accelerator that names
    // the symbol without Shift.
    const bool shifted_symbol = (mods & GDK_SHIFT_MASK) && accel.mods == unshifted &&
                                accel.keyval == sent && sent != in_group;
    if (!(accel.mods == mods && same_key) && !shifted_symbol) continue;
    auto action = accel.action;  // the action may rebuild the accelerator list
    action();
    // The first match in list order wins, and TRUE keeps the key from the web view.
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void connect_accelerators(WindowState& state) {
  // The handler keeps &state, so the WindowState must stay at this address for as long as the
  // window lives.
  g_signal_connect(state.window, "key-press-event", G_CALLBACK(on_key_press), &state);
}

}  // namespace shell::gtk
