/*
 * Builds the permission manifests the access authority is given, keyed by component. The
 * application's manifest holds an allow and a deny permission per page command and no default set.
 * Each core component gets a stock manifest, and only core:app lists a command (version). A
 * separate "core" manifest's default set names every component's default set. Plug-ins get stock
 * manifests from their own command lists; the opener's also gets URL scopes, and the updater's is
 * empty.
 */
#include "config/manifests.hpp"

#include <array>
#include <string>

#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/window_state.hpp"

namespace korvanta {
namespace {

using shell::acl::Manifest;
using shell::acl::Permission;
using shell::acl::PermissionSet;

// The "core:" components of the shell. Of their commands the shell offers only the version
// query, so the others hold no permissions.
constexpr std::array<std::string_view, 9> kCoreComponents = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};
constexpr std::array<std::string_view, 1> kCoreAppCommands = {"version"};

// Only underscores change, so "a_b" becomes "a-b"; case and every other character stay.
std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out) c = (c == '_') ? '-' : c;
  return out;
}

// Keyed by the permission's own identifier, copied before the permission is moved. If an
// identifier repeats, emplace keeps the first one.
void add(Manifest& manifest, Permission permission) {
  auto id = permission.identifier;
  manifest.permissions.emplace(std::move(id), std::move(permission));
}

Manifest app_manifest() {
  Manifest manifest;
  // Unlike stock_manifest, the names are used without kebab-casing and no default set is made.
  for (auto command : kPageCommands) {
    add(manifest,
        Permission{"allow-" + std::string(command), {std::string(command)}, {}, {}, {}, {}});
    add(manifest,
        Permission{"deny-" + std::string(command), {}, {std::string(command)}, {}, {}, {}});
  }
  return manifest;
}

Manifest core_manifest() {
  Manifest manifest;
  PermissionSet defaults{"default", "", {}};
  for (auto component : kCoreComponents) {
    defaults.permissions.push_back("core:" + std::string(component) + ":default");
  }
  manifest.default_set = std::move(defaults);
  return manifest;
}

Manifest opener_manifest() {
  Manifest manifest = stock_manifest(shell::plugins::Opener::commands());
  shell::Json urls = shell::Json::array();
  // The scope list holds one {"url": pattern} object per pattern, and the permission built from it
  // names no commands.
  for (auto scheme : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    urls.push_back(shell::Json::object({{"url", scheme}}));
  }
  add(manifest, Permission{"allow-default-urls", {}, {}, {}, std::move(urls), {}});
  // stock_manifest always sets default_set, so dereferencing it here is valid.
  manifest.default_set->permissions.push_back("allow-default-urls");
  return manifest;
}

}  // namespace

Manifest stock_manifest(std::span<const std::string_view> commands) {
  Manifest manifest;
  PermissionSet defaults{"default", "", {}};
  // An empty span still yields a "default" set, just with no permissions.
  for (auto command : commands) {
    add(manifest, Permission{"allow-" + kebab(command), {std::string(command)}, {}, {}, {}, {}});
    add(manifest, Permission{"deny-" + kebab(command), {}, {std::string(command)}, {}, {}, {}});
    defaults.permissions.push_back("allow-" + kebab(command));
  }
  manifest.default_set = std::move(defaults);
  return manifest;
}

std::map<std::string, Manifest> build_manifests() {
  std::map<std::string, Manifest> manifests;
  manifests.emplace("__app-acl__", app_manifest());
  manifests.emplace("core", core_manifest());
  for (auto component : kCoreComponents) {
    std::span<const std::string_view> commands;
    // Every other core component gets an empty span, hence no permissions and an empty default
    // set.
    if (component == "app") commands = kCoreAppCommands;
    manifests.emplace("core:" + std::string(component), stock_manifest(commands));
  }
  manifests.emplace("deep-link", stock_manifest(shell::plugins::DeepLink::commands()));
  manifests.emplace("notification", stock_manifest(shell::plugins::Notifications::commands()));
  manifests.emplace("opener", opener_manifest());
  // The updater takes no page commands (pages go through `guncelle`): a default set that
  // allows nothing.
  manifests.emplace("updater", stock_manifest({}));
  manifests.emplace("window-state", stock_manifest(shell::plugins::WindowState::commands()));
  return manifests;
}

}  // namespace korvanta
