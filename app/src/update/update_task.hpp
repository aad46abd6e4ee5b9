// The update task's road from a built updater to its end, apart from the shell so that every
// turn of it can be driven with stand-in installers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "shell/result.hpp"
#include "shell/updater/install_gate.hpp"
#include "shell/updater/updater.hpp"

namespace korvanta::update {

using Bytes = std::span<const std::uint8_t>;
using InstallResult = shell::result<>;

struct Installers {
  // The application's own bundle installer.
  std::function<InstallResult(Bytes)> own;
  // The updater's own installer, given the same bytes when `own` fails.
  std::function<InstallResult(const shell::updater::Update&, Bytes)> fallback;
};

struct Outcome {
  enum class Kind {
    no_release,  // reply false
    failed,      // reply `text`
    restart,     // installed: restart, no reply
    superseded,  // another task installed and the program is restarting: no reply
  };
  Kind kind;
  std::string text;
};

// Check, download and verify, then install inside a turn of `gate`. On `restart` the gate is
// closed for good.
Outcome run_update(const shell::result<shell::updater::Updater>& updater,
                   shell::updater::InstallGate& gate, const Installers& installers);

}  // namespace korvanta::update
