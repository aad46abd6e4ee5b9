#include "shell/updater/plugin.hpp"

#include "shell/updater/settings.hpp"

namespace shell::updater {

result<void> UpdaterPlugin::initialize(const AppHandle& app, const Json& config) {
  if (config.is_null()) return fail("the updater plug-in has no configuration");
  auto settings = settings_from_config(config, app.package().version);
  if (!settings) return fail(settings.error());
  auto created =
      Updater::create(std::move(*settings), transport_ ? transport_ : make_curl_transport());
  if (!created) return fail(created.error());
  updater_.emplace(std::move(*created));
  return {};
}

}  // namespace shell::updater
