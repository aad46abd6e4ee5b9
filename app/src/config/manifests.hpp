// The permission manifests: the application's own, then the shell's and the plug-ins'.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "shell/acl.hpp"

namespace korvanta {

// The application's eight page commands, in order.
inline constexpr std::string_view kPageCommands[] = {"bildir", "bosta",   "guncelle", "hedef",
                                                     "magaza", "pencere", "rozet",    "tarayici"};

// "allow-<name>" / "deny-<name>" for each command ("_" written "-"), and a default set
// "default" naming the allow permissions.
shell::acl::Manifest stock_manifest(std::span<const std::string_view> commands);

// Sixteen manifests by key: "__app-acl__", the ten "core" ones, then the plug-ins'.
std::map<std::string, shell::acl::Manifest> build_manifests();

}  // namespace korvanta
