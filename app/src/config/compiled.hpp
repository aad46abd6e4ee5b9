// The configuration file's values (app/korvanta.conf.json), compiled into the program by the
// build variant: korvanta-compile-config writes their definitions at build time.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "shell/json.hpp"

namespace korvanta::conf {

// Identity.
extern const std::string_view kProductName;
extern const std::string_view kVersion;
extern const std::string_view kIdentifier;
extern const std::string_view kFrontendDist;
// Application section.
extern const bool kGlobalScriptObject;
extern const std::optional<std::string_view> kCsp;
extern const std::optional<std::string_view> kDevCsp;
extern const bool kFreezePrototype;
// Bundle section.
extern const std::span<const std::string_view> kIcons;
extern const std::string_view kMinimumSystemVersion;
extern const std::span<const std::string_view> kUrlSchemes;
// The one scheme of the deep-link plug-in's section.
extern const std::string_view kDeepLinkScheme;

// The plug-in section, built member by member (nothing is parsed at run time).
shell::Json plugin_section();

}  // namespace korvanta::conf
