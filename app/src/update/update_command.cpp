// The page command `guncelle`: check, download, install, restart.
#include <chrono>
#include <thread>

#include "korvanta.hpp"
#include "shell/updater/bundle_check.hpp"
#include "shell/updater/plugin.hpp"
#include "update/install_update.hpp"
#include "update/update_task.hpp"

namespace korvanta {

void update_command(shell::Invoke invoke) {
  auto* plugin = invoke.app.plugin<shell::updater::UpdaterPlugin>();
  if (!plugin) return invoke.reply.reject("the updater plug-in is not registered");

  const update::Installers installers{
      [](update::Bytes bytes) {
        return update::install_update(bytes, find_app_bundle(),
                                      shell::updater::running_executable_name());
      },
      [plugin](const shell::updater::Update& release, update::Bytes bytes) {
        return plugin->install(release, bytes);
      }};
  const auto outcome =
      update::run_update(plugin->make_updater(), plugin->install_gate(), installers);
  switch (outcome.kind) {
    case update::Outcome::Kind::no_release:
      return invoke.reply.resolve(false);
    case update::Outcome::Kind::failed:
      return invoke.reply.reject(outcome.text);
    case update::Outcome::Kind::restart:
      // Never returns; the shell keeps the unanswered call quiet while it restarts.
      invoke.app.restart();
    case update::Outcome::Kind::superseded:
      break;
  }
  // Another task's restart ends the process; this call stays unanswered with it, held here so
  // that no reply, not even the shell's complaint about a dropped one, reaches the page.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace korvanta
