// What the updater needs to know: where to ask, whom to trust, what is running.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/result.hpp"
#include "shell/semver.hpp"

namespace shell::updater {

struct Settings {
  std::vector<std::string> endpoints;  // URL templates, asked in order
  std::string pubkey;                  // base64 of a minisign public-key file
  semver::Version current_version;
  std::string package_name;  // names the updater to servers: "<package_name>-updater/<version>"
  std::string target = "linux";
  std::string arch;  // machine_arch()
  std::string bundle_type = "app";
};

// The architecture this program was built for, in the names release manifests use:
// "x86_64", "aarch64", "x86" or "arm". nullopt elsewhere.
std::optional<std::string> machine_arch();

// Reads the plug-in's configuration section:
//   {"endpoints": ["https://…"], "pubkey": "…", "windows": {"installMode": "passive"}}
// "windows" is accepted for configuration files shared with other platforms and otherwise
// ignored here. Unknown members are ignored.
result<Settings> settings_from_config(const nlohmann::json& section,
                                      const semver::Version& current_version);

}  // namespace shell::updater
