// Everything the shell is built from: configuration, package information, access authority,
// the asset table and the page scripts of the global script object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/json.hpp"
#include "shell/semver.hpp"

namespace shell {

struct PackageInfo {
  std::string name;
  semver::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Config {
  // Identity
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  // Application section
  bool global_api = true;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  // Bundle section (read when the bundle is made)
  std::vector<std::string> icons;
  std::string minimum_system_version;
  std::vector<std::string> url_schemes;
  // Plug-in section: one member per configured plug-in, handed to it when the app is built.
  Json plugins = Json::object();
};

struct Context {
  Config config;
  PackageInfo package;
  Icon default_icon;
  acl::Authority authority;
  Assets assets;
  std::vector<std::string> page_scripts;  // injected at document start, in this order
};

}  // namespace shell
