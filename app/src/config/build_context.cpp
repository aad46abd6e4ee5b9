// The application context, built once from compiled-in constants on the configuration thread.
#include <string>

#include "config/compiled.hpp"
#include "config/default_icon.hpp"
#include "korvanta.hpp"
#include "settings.hpp"
#include "shell/page_scripts.hpp"
#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/window_state.hpp"

namespace korvanta {
namespace {

// Fills the shell configuration field by field from the compiled constants. The icon and
// URL-scheme spans are copied into the config's own containers, and the plug-in section comes
// already built from the conf code.
shell::Config compiled_config() {
  shell::Config config;
  config.product_name = conf::kProductName;
  config.version = conf::kVersion;
  config.identifier = conf::kIdentifier;
  config.frontend_dist = conf::kFrontendDist;
  config.global_api = conf::kGlobalScriptObject;
  // When the build set no policy, the field keeps its default rather than becoming an empty
  // string.
  if (conf::kCsp) config.csp = std::string(*conf::kCsp);
  if (conf::kDevCsp) config.dev_csp = std::string(*conf::kDevCsp);
  config.freeze_prototype = conf::kFreezePrototype;
  config.icons.assign(conf::kIcons.begin(), conf::kIcons.end());
  config.minimum_system_version = conf::kMinimumSystemVersion;
  config.url_schemes.assign(conf::kUrlSchemes.begin(), conf::kUrlSchemes.end());
  config.plugins = conf::plugin_section();
  return config;
}

// Parses the same compiled version string the config carries. A string that is not valid semver
// stops the program through fatal, so a bad build fails at start-up rather than later.
shell::PackageInfo package_info() {
  auto version = shell::semver::parse(conf::kVersion);
  if (!version) {
    fatal("invalid package version \"" + std::string(conf::kVersion) +
          "\": " + version.error().message);
  }
  return shell::PackageInfo{"Korvanta", std::move(*version), "Quendar",
                            "Korvanta masaüstü uygulaması", "korvanta"};
}

// The shell's own script first: the plug-ins' scripts hang their APIs on its global object.
// The updater has no page API: pages reach it through the application's `guncelle`.
std::vector<std::string> page_scripts() {
  std::vector<std::string> scripts;
  scripts.emplace_back(shell::core_page_script());
  scripts.emplace_back(shell::plugins::DeepLink::page_script());
  scripts.emplace_back(shell::plugins::Notifications::page_script());
  scripts.emplace_back(shell::plugins::Opener::page_script());
  scripts.emplace_back(shell::plugins::WindowState::page_script());
  return scripts;
}

}  // namespace

shell::Context build_context(shell::Assets assets) {
  shell::Context context;
  context.config = compiled_config();
  context.package = package_info();
  context.default_icon = default_icon();
  context.authority = build_authority(settings::kHost);
  context.assets = std::move(assets);
  context.page_scripts = page_scripts();
  return context;
}

}  // namespace korvanta
