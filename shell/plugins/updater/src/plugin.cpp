/*
 * Connects the updater to the host app. initialize builds Settings from the plug-in config and the
 * package's version and name, then creates the Updater. make_updater creates a fresh Updater from
 * the stored settings. install uses bundle_ and executable_ when they are set, and otherwise the
 * running bundle and executable.
 */
#include "shell/updater/plugin.hpp"

#include "shell/updater/bundle_check.hpp"
#include "shell/updater/settings.hpp"

namespace shell::updater {

// A null config fails. A curl transport is made only when none was set before, so a transport
// supplied earlier is kept.
result<void> UpdaterPlugin::initialize(const AppHandle& app, const Json& config) {
  if (config.is_null()) return fail("the updater plug-in has no configuration");
  auto settings = settings_from_config(config, app.package().version);
  if (!settings) return std::unexpected(settings.error());
  settings->package_name = app.package().package_name;
  if (!transport_) transport_ = make_curl_transport();
  auto created = Updater::create(std::move(*settings), transport_);
  if (!created) return std::unexpected(created.error());
  updater_.emplace(std::move(*created));
  return {};
}

// Each call creates a new Updater that shares the same transport, and create's checks run again.
result<Updater> UpdaterPlugin::make_updater() const {
  if (!updater_) return fail("the updater plug-in is not initialised");
  return Updater::create(updater_->settings(), transport_);
}

// If executable_ is unset and the executable cannot be resolved, the name is empty, which
// is_runnable_contents refuses.
result<> UpdaterPlugin::install(const Update& update, std::span<const std::uint8_t> archive) const {
  auto bundle = bundle_ ? bundle_ : running_bundle();
  if (!bundle) return fail("the program does not run from an application bundle");
  return update.install_with_updater(archive, *bundle,
                                     executable_ ? *executable_ : running_executable_name());
}

}  // namespace shell::updater
