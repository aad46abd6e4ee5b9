#include "update/update_task.hpp"

namespace korvanta::update {

Outcome run_update(const shell::result<shell::updater::Updater>& updater,
                   shell::updater::InstallGate& gate, const Installers& installers) {
  if (!updater) return {Outcome::Kind::failed, updater.error().message};

  auto checked = updater->check();
  if (!checked) {
    return {Outcome::Kind::failed, "Güncelleme denetlenemedi: " + checked.error().message};
  }
  if (!*checked) return {Outcome::Kind::no_release, {}};
  const shell::updater::Update& update = **checked;

  auto bytes = update.download();
  if (!bytes) return {Outcome::Kind::failed, "Güncelleme indirilemedi: " + bytes.error().message};

  // Checks and downloads run side by side; installations take turns. A task that waited while
  // another one installed goes on with its own bytes when that one failed, and ends without a
  // reply when it succeeded: the program restarts into the new version, and installing again
  // would race the restart for the bundle.
  auto turn = gate.wait_turn();
  if (!turn) return {Outcome::Kind::superseded, {}};
  if (auto own = installers.own(*bytes); !own) {
    // The own installer's text is never shown: the fallback's result is the answer.
    if (auto fallback = installers.fallback(update, *bytes); !fallback) {
      return {Outcome::Kind::failed, "Güncelleme kurulamadı: " + fallback.error().message};
    }
  }
  turn->close_for_good();
  return {Outcome::Kind::restart, {}};
}

}  // namespace korvanta::update
