// The updater as a shell plug-in named "updater", configured by its member of the plug-in
// section: {"endpoints": ["https://…"], "pubkey": "…", "windows": {"installMode": "passive"}}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"
#include "shell/result.hpp"
#include "shell/updater/install_gate.hpp"
#include "shell/updater/updater.hpp"

namespace shell::updater {

class UpdaterPlugin final : public Plugin {
 public:
  // Without a transport, libcurl's is used. Without a bundle, the own installer replaces the
  // one the running program lies in; without an executable name, the archive must hold the
  // running program's.
  explicit UpdaterPlugin(std::shared_ptr<Transport> transport = nullptr,
                         std::optional<std::filesystem::path> bundle = std::nullopt,
                         std::optional<std::string> executable = std::nullopt)
      : transport_(std::move(transport)),
        bundle_(std::move(bundle)),
        executable_(std::move(executable)) {}

  std::string_view name() const override { return "updater"; }
  // Fails the build on a missing or invalid section, as a misconfigured updater would
  // otherwise only show itself when an update is due.
  result<void> initialize(const AppHandle& app, const Json& config) override;

  // The configured updater; null before initialize() succeeded.
  const Updater* updater() const { return updater_ ? &*updater_ : nullptr; }
  // A fresh updater from the plug-in's settings, for one check; fails as Updater::create does.
  result<Updater> make_updater() const;

  // The updater's own installer: verifies `archive` against `update` again, then replaces the
  // whole bundle with the archive's top folder, when that holds a bundle that can start the
  // program. The caller holds a turn of install_gate().
  result<> install(const Update& update, std::span<const std::uint8_t> archive) const;

  // Every installation into the running bundle, the application's own installer's as well as
  // this plug-in's, takes its turn here. It lives in the plug-in because the plug-in lives as
  // long as the application and every update task reaches it.
  InstallGate& install_gate() const { return install_gate_; }

 private:
  std::shared_ptr<Transport> transport_;
  std::optional<std::filesystem::path> bundle_;
  std::optional<std::string> executable_;
  std::optional<Updater> updater_;
  mutable InstallGate install_gate_;
};

}  // namespace shell::updater
