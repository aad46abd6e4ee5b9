// Installs a downloaded update archive into the application bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace korvanta::update {

// Replaces `bundle`/Contents by the Contents folder of `archive` (a tar.gz whose entries sit
// under one top folder, e.g. "Korvanta.app/Contents/MacOS/korvanta"). The archive is unpacked
// beside the bundle first and swapped in with one atomic rename where the file system allows;
// a bundle left without Contents by an interrupted run is mended at the start of the next.
// Nothing is swapped unless the unpacked Contents can start the program: Info.plist, and
// MacOS/`executable` (the running program's file name) with its execute bit.
// The archive's signature must have been checked by the caller. Errors are user-facing text.
shell::result<> install_update_into(const std::filesystem::path& bundle,
                                    std::span<const std::uint8_t> archive,
                                    std::string_view executable);

// install_update_into() on the bundle the caller located (the app's find_app_bundle()), or
// an error when it could not find one.
shell::result<> install_update(std::span<const std::uint8_t> archive,
                               const std::optional<std::filesystem::path>& bundle,
                               std::string_view executable);

// The crash-safety mend run at the start of every installation, for callers that want it at
// start-up too: when `bundle` has no Contents but the backup beside it holds a complete-looking
// one (an installation killed between its two renames), moves the backup back. Returns whether
// it moved anything.
bool mend_interrupted_install(const std::filesystem::path& bundle);

}  // namespace korvanta::update
