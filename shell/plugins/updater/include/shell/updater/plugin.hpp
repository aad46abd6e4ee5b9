// The updater as a shell plug-in named "updater", configured by its member of the plug-in
// section: {"endpoints": ["https://…"], "pubkey": "…", "windows": {"installMode": "passive"}}.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "shell/plugin.hpp"
#include "shell/updater/updater.hpp"

namespace shell::updater {

class UpdaterPlugin final : public Plugin {
 public:
  // Without a transport, libcurl's is used.
  explicit UpdaterPlugin(std::shared_ptr<Transport> transport = nullptr)
      : transport_(std::move(transport)) {}

  std::string_view name() const override { return "updater"; }
  // Fails the build on a missing or invalid section, as a misconfigured updater would
  // otherwise only show itself when an update is due.
  result<void> initialize(const AppHandle& app, const Json& config) override;

  // The configured updater; null before initialize() succeeded.
  const Updater* updater() const { return updater_ ? &*updater_ : nullptr; }

 private:
  std::shared_ptr<Transport> transport_;
  std::optional<Updater> updater_;
};

}  // namespace shell::updater
